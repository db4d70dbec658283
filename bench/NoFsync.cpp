// Preloaded into one child of the scale benchmark: fsync does nothing, so that the cost of the
// safe write's flush to the disk shows beside the same work done with it. Never used by the
// product.

// Exported whatever the build's default visibility: a hidden one would never stand in for libc's.
extern "C" __attribute__((visibility("default"))) int fsync(int) {
    return 0;
}
