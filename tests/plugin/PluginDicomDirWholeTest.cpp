// DICOMDIRs written back through the host whole: directories made by pydicom's FileSet and by
// dcmmkdir, holding top-level elements of other groups (character sets, a file-set descriptor,
// private groups, elements before and after group 0004) and 0, 1 or many records with names
// outside ASCII, are opened with FenraDicomSystem.openFile and written with toDicomFile. dcmdump and
// pydicom (its data set and its FileSet) read every element and every record of the copy as they
// read the source's, and every offset names the record it named in the source.
#include "DicomDirPeer.h"
#include "PluginScript.h"
#include "PythonPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    const char* instances;          // what pydicom's FileSet finds
    std::vector<const char*> shown; // elements the copy must hold, as pydicom shows them
};

class PluginDicomDirWhole : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::ScratchDir("plugin-dicomdir-whole");
        fixtures_ = new std::string(dir_->file("fixtures"));
        int status = -1;
        const std::string said = testsupport::run(
            "mkdir -p '" + *fixtures_ + "' && /usr/bin/python3 '" + std::string(SYLMARK_SOURCE_DIR) +
                "/tests/support/dicomdir_fixtures.py' '" + *fixtures_ + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << said;
    }
    static void TearDownTestSuite() {
        delete fixtures_;
        delete dir_;
    }
    static testsupport::ScratchDir* dir_;
    static std::string* fixtures_;
};
testsupport::ScratchDir* PluginDicomDirWhole::dir_ = nullptr;
std::string* PluginDicomDirWhole::fixtures_ = nullptr;

TEST_F(PluginDicomDirWhole, WrittenBackThroughTheHostAsTheSourceReads) {
    const Case cases[] = {
        {"FILESET_MANY_192",
         "9 instances",
         {"(0003, 1001) SH 'before'", "(0004, 1141) CS 'README'", "(0004, 1142) CS 'ISO_IR 192'",
          "(0008, 0005) CS 'ISO_IR 192'", "(0009, 1001) LO 'Grüße 山'", "(0009, 1002) US [1, 65535]",
          "(0010, 0010) PN 'Fileset^Owner'", "(0020, 4000) LT 'after the records'", "Müller^Zoë",
          "山田^太郎=やまだ^たろう"}},
        {"FILESET_ONE_100",
         "1 instances",
         {"(0003, 0010) LO 'EARLY'", "(0004, 1142) CS 'ISO_IR 100'", "(0008, 0005) CS 'ISO_IR 100'",
          "(0009, 1001) LO 'Grüße'", "Gaël^Ångström"}},
        {"FILESET_NONE_100", "0 instances", {"(0008, 0005) CS 'ISO_IR 100'", "(0004, 1220) SQ 0 items"}},
        {"DCMMKDIR_MANY_100",
         "8 instances",
         {"(0004, 1130) CS 'SYLMARK_100'", "(0004, 1141) CS 'README'", "(0009, 0010) LO 'SYLMARK TEST'",
          "(0009, 1001) LO 'Grüße'", "Ørsted^Hans"}},
        {"DCMMKDIR_ONE_192",
         "1 instances",
         {"(0004, 1142) CS 'ISO_IR 192'", "(0008, 0005) CS 'ISO_IR 192'", "Дмитрий^Çelik"}},
        // The records held as 4 bytes of OB stay as stored: no sequence is made in their place.
        {"RECORDS_AS_OB",
         "no FileSet",
         {"(0004, 1220) OB b'\\x01\\x02\\x03\\x04'", "(0009, 1001) LO 'Grüße'"}},
    };
    std::string script;
    std::vector<std::string> files;
    for (const Case& c : cases) {
        const std::string source = *fixtures_ + "/" + c.name + "/DICOMDIR";
        // Beside its source, where pydicom's FileSet finds the files its records name.
        const std::string copy = *fixtures_ + "/" + c.name + "/DICOMDIR-COPY";
        script += "t = FenraDicomSystem.openFile(\"" + source + "\")\nprint t.errorCode()\nt.toDicomFile(\"" +
                  copy + "\")\nprint t.errorCode()\nback = FenraDicomSystem.openFile(\"" + copy +
                  "\")\nprint back.errorCode()\n";
        files.push_back(source);
        files.push_back(copy);
    }
    std::string expected;
    for (size_t i = 0; i < std::size(cases); ++i)
        expected += "0\n0\n0\n";
    ASSERT_EQ(plugintest::successfulOutput(plugintest::runScript(*dir_, script)), expected);

    std::string arguments;
    for (const std::string& f : files)
        arguments += " '" + f + "'";
    int status = -1;
    const std::string said = testsupport::peerOutput(
        testsupport::writePeerScript(*dir_, testsupport::kDicomDirPeer), arguments + " 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    const std::vector<std::string> read = testsupport::dicomDirPeerBlocks(said);
    ASSERT_EQ(read.size(), files.size()) << said;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string& source = read[2 * i];
        const std::string& copy = read[2 * i + 1];
        EXPECT_EQ(copy, source) << c.name;
        EXPECT_NE(source.find("-- FileSet\n" + std::string(c.instances)), std::string::npos)
            << c.name << source;
        EXPECT_EQ(copy.find("nowhere"), std::string::npos) << c.name;
        for (const char* shown : c.shown)
            EXPECT_NE(copy.find(shown), std::string::npos) << c.name << ": " << shown << "\n" << copy;
        EXPECT_EQ(testsupport::run("dcmdump '" + files[2 * i + 1] + "' 2>&1 >/dev/null | grep -E '^(E|F):'"),
                  "")
            << c.name;
    }
}

} // namespace
