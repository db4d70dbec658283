// Tests of the keyed container's text, XML and binary dumps and of items by position.
#include "KelvoAtomicsDictionary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// Reads the whole file in binary mode into one string so the dumps can be compared byte for byte;
// a file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DictionaryDump : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory name carries the process id, so two runs of the test binary at once write
        // to separate directories; TearDown removes the directory with everything in it.
        dir = std::filesystem::temp_directory_path() / ("kelvo-dict-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // wxyz > abcd "hi", then an empty leaf.
        Kelvo_AtomCoord w = dict.addChild(FOUR_CHAR_CODE("wxyz"), 1, 0);
        // The length 2 stores only the two characters, without the terminating NUL, so the binary
        // dump's body ends in exactly "hi".
        w.addChild(FOUR_CHAR_CODE("abcd"), 1, 0).setData("hi", 2);
        dict.addChild(FOUR_CHAR_CODE("leaf"), 2, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    Kelvo_Dictionary dict;
};

TEST_F(DictionaryDump, TextForm) {
    dict.toTextFile((dir / "d.txt").c_str());
    EXPECT_EQ(dict.Error(), 0);
    // The text form writes one tab per nesting level and shows only each node's type: ids and data
    // never appear. An empty dictionary writes just the header and end lines.
    EXPECT_EQ(
        slurp(dir / "d.txt"),
        "[KelvoDictionary version=1.0]\n\tNode(wxyz)\n\t\tNode(abcd)\n\tNode(leaf)\n[KelvoDictionary End]\n");
    Kelvo_Dictionary empty;
    empty.toTextFile((dir / "e.txt").c_str());
    EXPECT_EQ(slurp(dir / "e.txt"), "[KelvoDictionary version=1.0]\n[KelvoDictionary End]\n");
}

TEST_F(DictionaryDump, XmlFormIsWellFormed) {
    std::string path = (dir / "d.xml").string();
    dict.toXmlFile(path.c_str());
    // A node without children becomes a self-closing element; a node with children opens an
    // element and closes it after them.
    EXPECT_EQ(slurp(path), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<KelvoDictionary version=\"1.0\">\n"
                           "<Node type=\"wxyz\">\n<Node type=\"abcd\"/>\n</Node>\n"
                           "<Node type=\"leaf\"/>\n"
                           "</KelvoDictionary>\n");
    // Awkward types too: markup characters and control bytes.
    dict.addChild(FOUR_CHAR_CODE("<&'>"), 1, 0);
    dict.addChild(7, 1, 0).addChild(FOUR_CHAR_CODE("in\"n"), 1, 0);
    dict.toXmlFile(path.c_str());
    // The file is checked by running xmllint, so this test needs xmllint on the path. A nonzero
    // exit status fails the check and prints the file.
    std::string cmd = "xmllint --noout '" + path + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(path);
}

TEST_F(DictionaryDump, BinaryForm) {
    dict.toBinaryFile((dir / "d.bin").c_str(), nullptr);
    const std::string flat = "\0\0\0\0\0\0\0\0\0\0\0\0"s
                             "\0\0\0\x52se"
                             "an\0\0\0\x01\0\0\0\x02\0\0\0\0"s
                             "\0\0\0\x2Awxyz\0\0\0\x01\0\0\0\x01\0\0\0\0"s
                             "\0\0\0\x16"
                             "abcd\0\0\0\x01\0\0\0\0\0\0\0\0hi"s
                             "\0\0\0\x14leaf\0\0\0\x02\0\0\0\0\0\0\0\0"s;
    // The dump is 512 zero bytes, then four type bytes ("DICT" when no tag is given), then the
    // flattened tree.
    EXPECT_EQ(slurp(dir / "d.bin"), std::string(512, '\0') + "DICT" + flat);
    dict.toBinaryFile((dir / "t.bin").c_str(), "KELVxx");
    // Only the tag's first four characters are written, so the file is still 516 bytes plus the
    // body.
    EXPECT_EQ(slurp(dir / "t.bin").substr(512, 4), "KELV");
    EXPECT_EQ(slurp(dir / "t.bin").size(), 516 + flat.size());
}

TEST_F(DictionaryDump, BadPaths) {
    dict.toXmlFile("");
    // Error() holds the status of the last call only. An empty path and a missing directory give
    // 101; a null path gives -50.
    EXPECT_EQ(dict.Error(), 101);
    dict.toTextFile(nullptr);
    EXPECT_EQ(dict.Error(), -50);
    dict.toBinaryFile((dir / "no-such-dir" / "x").c_str(), nullptr);
    EXPECT_EQ(dict.Error(), 101);
    dict.flushToBinary(nullptr, nullptr);
    EXPECT_EQ(dict.Error(), -50);
}

TEST(Dictionary, ItemsByPosition) {
    Kelvo_Dictionary d;
    QTAtom a = d.addChild(FOUR_CHAR_CODE("aaaa"), 1, 0).atom();
    d.addChild(FOUR_CHAR_CODE("bbbb"), 1, 0);
    QTAtom c = d.addChild(FOUR_CHAR_CODE("aaaa"), 2, 0).atom();
    // FindItem counts positions from 1 across all children, whatever their type. Position 0, or 4
    // with three children, returns 0 and leaves status 320.
    EXPECT_EQ(d.FindItem(1, 0), a);
    EXPECT_EQ(d.Error(), 0);
    EXPECT_EQ(d.FindItem(3, 0), c);
    EXPECT_EQ(d.FindItem(0, 0), 0);
    EXPECT_EQ(d.Error(), 320);
    EXPECT_EQ(d.FindItem(4, 0), 0);
    EXPECT_EQ(d.Error(), 320);
    EXPECT_EQ(d.ValueKey(3), c);
    EXPECT_EQ(d.Key(-1), 0);
    EXPECT_EQ(d.Key(1), 1);
    EXPECT_EQ(d.Key(3), 0);
    EXPECT_TRUE(d.HasKey(2));
    d.RemoveKey(2);
    EXPECT_TRUE(d.HasKey(2));
    // Each RemoveKey(2) removes one item. After two calls one item is left, and position 1 still
    // finds a.
    d.RemoveKey(2);
    EXPECT_FALSE(d.HasKey(2));
    EXPECT_EQ(d.FindItem(1, 0), a);

    // Copies are deep; clone is a dictionary.
    Kelvo_Dictionary other;
    other.Copy(d);
    // Clearing the copy leaves d with its one item, which shows that Copy does not share d's tree.
    other.Clear();
    EXPECT_EQ(d.count(), 1);
    // clone returns a new heap object that the caller must delete.
    Kelvo_QTObj* cl = d.clone();
    ASSERT_NE(cl, nullptr);
    EXPECT_STREQ(cl->qtObjName(), "Kelvo_Dictionary");
    EXPECT_EQ(static_cast<Kelvo_Dictionary*>(cl)->count(), 1);
    delete cl;
    EXPECT_EQ(d.getObjValue(1), nullptr);
}

} // namespace
