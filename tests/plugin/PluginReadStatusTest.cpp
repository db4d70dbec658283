// A tree, document or directory document built from a file that could not be read says why in
// errorCode() (the read's status), and reads as empty: a program tells a missing, unreadable,
// truncated or foreign file from an empty one. Scripts run by the host program with the plug-in
// under test, as a program with windows (which alone is offered a directory document's
// constructor from a file).
#include "PluginDesktopScript.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Source {
    const char* what;
    std::string path;
    int status;
};

} // namespace

TEST(PluginReadStatus, ConstructorsFromFilesAnswerTheReadsStatus) {
    testsupport::ScratchDir dir("plugin-read-status");
    testsupport::writeFile(dir.file("plain.txt"), std::string(300, 'x'));
    testsupport::writeFile(dir.file("locked.dcm"),
                           testsupport::readFile(testsupport::corpusFile("CT_small.dcm")));
    ::chmod(dir.file("locked.dcm").c_str(), 0);
    std::vector<Source> sources = {
        {"missing", dir.file("missing.dcm"), 100},
        {"folder", dir.path().string(), 100},
        {"under a file", dir.file("plain.txt") + "/x.dcm", 100},
        {"truncated", testsupport::corpusFile("rtplan_truncated.dcm"), 303},
        // Only its pixel data cut short: read, but incomplete, and no host object of it.
        {"pixels cut", testsupport::corpusFile("MR_truncated.dcm"), 351},
        {"not DICOM", dir.file("plain.txt"), 300},
    };
    // Root reads any file whatever its mode.
    if (geteuid() != 0) sources.push_back({"unreadable", dir.file("locked.dcm"), 100});
    const struct {
        const char* name;
        std::string readable;
    } classes[] = {
        {"FenraDicomTree", testsupport::corpusFile("CT_small.dcm")},
        {"FenraDicomDocument", testsupport::corpusFile("CT_small.dcm")},
        {"FenraDicomDirectoryDocument", testsupport::corpusFile("dicomdirtests/DICOMDIR")},
    };
    std::string script, expected;
    for (const auto& c : classes) {
        for (const Source& s : sources) {
            script += std::string("t = ") + c.name + ".Constructor(\"" + s.path +
                      "\")\nprint t.errorCode()\n" + "print t.path\nprint t.keys\n";
            expected += std::to_string(s.status) + "\n\nnil\n";
        }
        script += std::string("t = ") + c.name + ".Constructor(\"" + c.readable +
                  "\")\nprint t.errorCode()\nprint t.path\n";
        expected += "0\n" + c.readable + "\n";
    }
    script += "t = nil\n";
    const plugintest::DesktopResult r = plugintest::runDesktopScript(dir, script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string out;
    for (const std::string& line : r.lines)
        out += line + "\n";
    EXPECT_EQ(out, expected);
    ::chmod(dir.file("locked.dcm").c_str(), 0600);
}

// The header read from a file says why it could not be read in the same way, and reads empty.
TEST(PluginReadStatus, HeaderFromAFileAnswersTheReadsStatus) {
    testsupport::ScratchDir dir("plugin-header-status");
    testsupport::writeFile(dir.file("plain.txt"), std::string(300, 'x'));
    testsupport::writeFile(dir.file("locked.dcm"),
                           testsupport::readFile(testsupport::corpusFile("CT_small.dcm")));
    ::chmod(dir.file("locked.dcm").c_str(), 0);
    std::vector<Source> sources = {
        {"missing", dir.file("missing.dcm"), 100},
        {"folder", dir.path().string(), 100},
        {"not DICOM", dir.file("plain.txt"), 300},
    };
    if (geteuid() != 0) sources.push_back({"unreadable", dir.file("locked.dcm"), 100});
    sources.push_back({"readable", testsupport::corpusFile("CT_small.dcm"), 0});
    std::string script, expected;
    for (const Source& s : sources) {
        script +=
            "h = FenraDicomHeader.Constructor(\"" + s.path + "\")\nprint h.errorCode()\nprint h.sopClass\n";
        expected +=
            std::to_string(s.status) + "\n" + (s.status == 0 ? "1.2.840.10008.5.1.4.1.1.2" : "") + "\n";
    }
    script += "h = nil\n";
    const plugintest::DesktopResult r = plugintest::runDesktopScript(dir, script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string out;
    for (const std::string& line : r.lines)
        out += line + "\n";
    EXPECT_EQ(out, expected);
    ::chmod(dir.file("locked.dcm").c_str(), 0600);
}
