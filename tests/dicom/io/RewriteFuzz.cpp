// Untrusted files read, every value holding all the bytes its header counts, and written back in each of the
// three uncompressed syntaxes (explicit little endian, explicit big endian, implicit little endian). A write
// may refuse a tree it cannot carry, and then leaves no file; a write that succeeds must read back without
// error as the elements it wrote: the same sequences, items and elements in the same places, each holding the
// same bytes (the padding byte of an odd value aside), and in the explicit syntaxes the same VR
// (bytes stored as UN may read back typed once their padding makes them whole numbers, and numbers
// that do not fill their last one are written as UN). In the
// implicit syntax the VR is the dictionary's, so only the bytes count, and an empty sequence of a
// tag the dictionary does not know reads back as an empty value. The meta group is written fresh
// and group lengths are recomputed, so neither is compared. A directory document is written by the
// directory writer, which lays its records out anew: it must read back, and is not compared.
#include "RewriteCompare.h"

namespace {

struct Scratch {
    FuzzScratch dir{"rewrite-fuzz"};
    std::string input = dir.file("in.dcm"), output = dir.file("out.dcm");
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    Scratch& s = scratch();
    if (!FuzzScratch::write(s.input, data, size)) return 0;
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(s.input.c_str()));
    if (!tree || tree->readError() != 0) return 0;
    const std::vector<rewrite::Entry> source = rewrite::entries(*tree);
    rewrite::checkRead(source, "the input", false);
    rewrite::writeAndCompare(*tree, source, s.output, [](KelvoDicomDataTree&, const char*) {});
    return 0;
}
