// Batch work through the host, as a program anonymising or rewriting many files does it: the
// files one build writes against another build's, and identifiers of processes that run at once.
#include "AnonymousIdentifiers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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
// a state folder of their own, so that the run's dates, times and anonymous identifiers are the
// same on both sides and nothing of the files needs to be left out of the comparison.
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
            loop << "echo " << quoted(name) << "; " << side.host << " --script " << quoted(script)
                 << " 2>&1\n";
        }
        const std::string loopFile = (dir.path() / (side.name + ".sh")).string();
        testsupport::writeFile(loopFile, loop.str());
        const std::string env =
            std::string("LD_PRELOAD=") + quoted(FIXED_WALL_CLOCK) +
            " TZ=UTC XDG_STATE_HOME=" + quoted((dir.path() / (side.name + "-state")).string());
        testsupport::writeFile((dir.path() / (side.name + ".log")).string(),
                               testsupport::run(env + " sh " + quoted(loopFile)));
        fs::rename(out, dir.path() / side.name);
    }
    const std::string ours = testsupport::readFile(dir.file("ours.log"));
    EXPECT_EQ(ours, testsupport::readFile(dir.file("previous.log")));
    // Most of the corpus is anonymised and written: the comparison below is not one of two
    // empty folders.
    size_t written = 0;
    for (size_t at = ours.find("written"); at != std::string::npos; at = ours.find("written", at + 1))
        ++written;
    EXPECT_GT(written, sources.size() / 2) << ours;

    size_t compared = 0;
    for (const fs::path& source : sources) {
        for (const char* kind : {"anon-", "write-"}) {
            const std::string name = kind + source.filename().string();
            const fs::path a = dir.path() / "ours" / name, b = dir.path() / "previous" / name;
            ASSERT_EQ(fs::exists(a), fs::exists(b)) << name;
            if (!fs::exists(a)) continue;
            EXPECT_TRUE(testsupport::readFile(a.string()) == testsupport::readFile(b.string())) << name;
            ++compared;
        }
    }
    EXPECT_GT(compared, sources.size());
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
