// Batch work through the host, as a program anonymising or rewriting many files does it: the
// files one build writes against another build's, and identifiers of processes that run at once.
#include "AnonymousIdentifiers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// The host of a build (its folder) with the companion and the plug-in of the same name as the
// one under test.
std::string hostOf(const fs::path& build) {
    const std::string plugin = fs::path(PLUGIN_UNDER_TEST).filename().string();
    return quoted((build / "host/sylmark-host").string()) + " --plugin " +
           quoted((build / "host/companion/libFenraBase.so").string()) + " --plugin " +
           quoted((build / "plugin" / plugin).string());
}

std::string ourHost() {
    return quoted(SYLMARK_HOST_PROGRAM) + " --plugin " + quoted(FENRA_BASE_PLUGIN) + " --plugin " +
           quoted(PLUGIN_UNDER_TEST);
}

// Every DICOM file of pydicom's corpus, anonymised into a new file and opened and written again,
// by this build and by an earlier one (the build folder SYLMARK_PREVIOUS_BUILD names): the two
// give the same statuses and the same bytes. Both run on a wall clock that stands still and with
// a state folder of their own for each file, so that the run's dates, times and anonymous
// identifiers are the same on both sides and nothing of the files needs to be left out of the
// comparison.
TEST(PluginBatch, WritesTheSameFilesAsThePreviousBuild) {
    const char* previous = std::getenv("SYLMARK_PREVIOUS_BUILD");
    if (!previous || !previous[0]) GTEST_SKIP() << "SYLMARK_PREVIOUS_BUILD names no build to compare with";
    ASSERT_TRUE(fs::exists(fs::path(previous) / "host/sylmark-host")) << previous;
    testsupport::ScratchDir dir("plugin-batch-builds");
    std::vector<fs::path> sources;
    for (const auto& entry : fs::directory_iterator(testsupport::pydicomTestFiles()))
        if (entry.path().extension() == ".dcm") sources.push_back(entry.path());
    std::sort(sources.begin(), sources.end());
    ASSERT_GT(sources.size(), 50u);

    struct Side {
        std::string name;
        std::string host;
    };
    const Side sides[] = {{"ours", ourHost()}, {"previous", hostOf(previous)}};
    for (const Side& side : sides) {
        // Both sides write to the same paths (a failure's message names them), moved aside after.
        const fs::path out = dir.path() / "run";
        fs::create_directories(out);
        // A script a file: a file that cannot be opened ends its script, not the others.
        std::ostringstream loop;
        for (const fs::path& source : sources) {
            const std::string name = source.filename().string();
            const std::string script = (out / (name + ".txt")).string();
            testsupport::writeFile(script, "print FenraDicomSystem.anonymizeFile(\"" + source.string() +
                                               "\", \"" + (out / ("anon-" + name)).string() +
                                               "\")\nt = FenraDicomSystem.openFile(\"" + source.string() +
                                               "\")\nt.toDicomFile(\"" + (out / ("write-" + name)).string() +
                                               "\")\nprint \"written\"\n");
            // Each file's identifiers come from a state of its own, so that a file one build reads
            // and the other cannot shifts no other file's.
            const fs::path logs = dir.path() / (side.name + "-logs");
            fs::create_directories(logs);
            const std::string fileState = (dir.path() / (side.name + "-state") / name).string();
            loop << "XDG_STATE_HOME=" << quoted(fileState) << " " << side.host << " --script "
                 << quoted(script) << " >" << quoted((logs / (name + ".log")).string()) << " 2>&1\n";
        }
        const std::string loopFile = (dir.path() / (side.name + ".sh")).string();
        testsupport::writeFile(loopFile, loop.str());
        testsupport::run(std::string("LD_PRELOAD=") + quoted(FIXED_WALL_CLOCK) + " TZ=UTC sh " +
                         quoted(loopFile));
        fs::rename(out, dir.path() / side.name);
    }

    // A file the previous build could not read (its anonymisation answered a status) may be read
    // now: those are listed, not compared. Every other file gives the same statuses and bytes.
    size_t compared = 0, written = 0;
    std::string readNow;
    for (const fs::path& source : sources) {
        const std::string name = source.filename().string();
        const std::string ours = testsupport::readFile(dir.file("ours-logs/" + name + ".log"));
        const std::string previousLog = testsupport::readFile(dir.file("previous-logs/" + name + ".log"));
        if (previousLog.rfind("0\n", 0) != 0) {
            if (ours != previousLog) readNow += name + ": " + ours;
            continue;
        }
        EXPECT_EQ(ours, previousLog) << name;
        if (ours.find("written") != std::string::npos) ++written;
        for (const char* kind : {"anon-", "write-"}) {
            const fs::path a = dir.path() / "ours" / (kind + name),
                           b = dir.path() / "previous" / (kind + name);
            ASSERT_EQ(fs::exists(a), fs::exists(b)) << kind << name;
            if (!fs::exists(a)) continue;
            EXPECT_TRUE(testsupport::readFile(a.string()) == testsupport::readFile(b.string()))
                << kind << name;
            ++compared;
        }
    }
    if (!readNow.empty()) std::cout << "Files the previous build could not read:\n" << readNow;
    // Most of the corpus is anonymised and written: the comparison is not one of two empty folders.
    EXPECT_GT(written, sources.size() / 2);
    EXPECT_GT(compared, sources.size());
}

// A file read only in part (its pixel data cut short by the end of the file) is refused by the
// module's file functions with the read's status before anything is done with it: no dump, no
// anonymised copy, and no anonymous identifier taken for it (the state folder stays empty).
TEST(PluginBatch, AFileReadInPartIsRefusedBeforeAnIdentifierIsTaken) {
    testsupport::ScratchDir dir("plugin-batch-part");
    const std::string source = testsupport::corpusFile("MR_truncated.dcm");
    const fs::path state = dir.path() / "state";
    fs::create_directories(state);
    std::string script;
    for (const char* call : {"anonymizeFile", "dumpFileToTextFile", "dumpFileToXmlFile"})
        script += std::string("print FenraDicomSystem.") + call + "(\"" + source + "\", \"" +
                  dir.file(std::string(call) + ".out") + "\")\n";
    testsupport::writeFile(dir.file("part.txt"), script);
    const std::string out = testsupport::run("XDG_STATE_HOME=" + quoted(state.string()) + " " + ourHost() +
                                             " --script " + quoted(dir.file("part.txt")) + " 2>&1");
    EXPECT_EQ(out, "351\n351\n351\n");
    for (const char* call : {"anonymizeFile", "dumpFileToTextFile", "dumpFileToXmlFile"})
        EXPECT_FALSE(fs::exists(dir.file(std::string(call) + ".out"))) << call;
    EXPECT_TRUE(fs::is_empty(state)) << "an identifier was taken for a file that was not anonymised";
}

// Two host processes that anonymise many files at the same time, each of its own patient and
// study identifiers, never hand out one identifier twice: the 14-digit Patient and Study IDs of
// every output, read back with pydicom, are all different.
TEST(PluginBatch, ProcessesAnonymisingAtOnceNeverShareAnIdentifier) {
    testsupport::ScratchDir dir("plugin-batch-ids");
    constexpr int kFiles = 30;
    const char* sources[] = {"CT_small.dcm", "MR_small.dcm"};
    std::string outputs;
    for (int p = 0; p < 2; ++p) {
        std::ostringstream script;
        for (int i = 0; i < kFiles; ++i) {
            const std::string out = dir.file("p" + std::to_string(p) + "-" + std::to_string(i) + ".dcm");
            script << "print FenraDicomSystem.anonymizeFile(\"" << testsupport::corpusFile(sources[p])
                   << "\", \"" << out << "\")\n";
            outputs += " " + quoted(out);
        }
        testsupport::writeFile(dir.file("s" + std::to_string(p) + ".txt"), script.str());
    }
    const std::string host = "XDG_STATE_HOME=" + quoted(dir.file("state")) + " " + ourHost() + " --script ";
    const std::string statuses = testsupport::run("(" + host + quoted(dir.file("s0.txt")) + " & " + host +
                                                  quoted(dir.file("s1.txt")) + " & wait) 2>&1");
    EXPECT_EQ(statuses, [] {
        std::string zeros;
        for (int i = 0; i < 2 * kFiles; ++i)
            zeros += "0\n";
        return zeros;
    }());
    plugintest::expectDistinctIdentifiers(outputs, 4 * kFiles);
}

} // namespace
