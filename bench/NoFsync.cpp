// Preloaded into one child of the scale benchmark: fsync does nothing, so that the cost of the
// safe write's flush to the disk shows beside the same work done with it. Never used by the
// product.
extern "C" int fsync(int) {
    return 0;
}
