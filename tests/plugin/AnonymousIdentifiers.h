// The Patient and Study IDs of anonymised files, read back with pydicom and checked to be 14-digit
// stamps that are all different: what the tests of identifiers across processes share.
#pragma once

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace plugintest {

// `files`: the paths, each quoted for the shell, separated by spaces. The distinct identifiers.
inline std::set<std::string> expectDistinctIdentifiers(const std::string& files, size_t expected) {
    const std::string ids =
        testsupport::run("/usr/bin/python3 -c \"import pydicom,sys\n"
                         "for f in sys.argv[1:]:\n"
                         "    d = pydicom.dcmread(f); print(d.PatientID); print(d.StudyID)\" " +
                         files + " 2>&1");
    std::set<std::string> distinct;
    std::istringstream lines(ids);
    size_t count = 0;
    for (std::string id; std::getline(lines, id); ++count) {
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{14}"))) << id;
        distinct.insert(id);
    }
    EXPECT_EQ(count, expected) << ids;
    EXPECT_EQ(distinct.size(), expected);
    return distinct;
}

} // namespace plugintest
