// Running the Python (numpy/PIL) peers of the tests: a script written once into a scratch folder,
// run with arguments, or run to write a fixture folder.
#pragma once

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace testsupport {

// Writes `source` into the scratch folder as peer.py and gives its path.
inline std::string writePeerScript(const ScratchDir& scratch, const char* source) {
    const std::string path = scratch.file("peer.py");
    writeFile(path, source);
    return path;
}

// What the peer script prints when run with `arguments` (what it says on its error stream goes to
// the test's own); `status` receives its exit status.
inline std::string peerOutput(const std::string& script, const std::string& arguments,
                              int* status = nullptr) {
    return run("/usr/bin/python3 " + script + " " + arguments, status);
}

// Runs the peer script with `arguments`: empty when it succeeds, else what it said (or that it
// failed, when it said nothing).
inline std::string runPeerScript(const std::string& script, const std::string& arguments) {
    int status = -1;
    const std::string said = peerOutput(script, arguments + " 2>&1", &status);
    return status == 0 ? std::string() : said.empty() ? std::string("the PIL peer failed") : said;
}

// Writes `source` into the scratch folder and runs it with `command` (if any) and a fresh folder
// "files" to fill with fixtures; that folder, or empty (with what the peer said as a test
// failure) when the peer fails.
inline std::string makePeerFixtures(const ScratchDir& scratch, const char* source,
                                    const std::string& command = std::string()) {
    const std::string script = writePeerScript(scratch, source);
    const std::string dir = scratch.file("files");
    std::filesystem::create_directories(dir);
    int status = -1;
    const std::string said = run(
        "/usr/bin/python3 " + script + " " + (command.empty() ? "" : command + " ") + dir + " 2>&1", &status);
    if (status != 0) ADD_FAILURE() << said;
    return status == 0 ? dir : std::string();
}

// The peer script of a test process, in a scratch folder of the process's own: ctest runs every
// test in a process of its own, side by side, so fixtures shared between processes would be
// rebuilt under another's feet. The script is written on first use, and the fixture folder it
// makes (as makePeerFixtures with "fixtures") is made once.
class ProcessPeer {
  public:
    ProcessPeer(const std::string& tag, const char* source) : scratch_(tag), source_(source) {}
    ProcessPeer(const ProcessPeer&) = delete;
    ProcessPeer& operator=(const ProcessPeer&) = delete;

    const std::string& script() {
        if (script_.empty()) script_ = writePeerScript(scratch_, source_);
        return script_;
    }
    const std::string& fixtures() {
        if (!fixturesMade_) {
            fixtures_ = makePeerFixtures(scratch_, source_, "fixtures");
            fixturesMade_ = true;
        }
        return fixtures_;
    }

  private:
    ScratchDir scratch_;
    const char* source_;
    std::string script_, fixtures_;
    bool fixturesMade_ = false;
};

} // namespace testsupport
