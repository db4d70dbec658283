#include "VUXDicomLib.h"
#include "VUXDicomLibCoreDictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <fstream>
#include <glob.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>
#include <iterator>

namespace {

using VUX::VUXDCM::VUXDicomLibrary;
namespace CD = VUX::VUXDCM::CoreDictionary;

dataElementTagRecord tag(uint16_t group, uint16_t element) {
    return {group, element};
}

std::string tagText(uint32_t t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "(%04X,%04X)", t >> 16, t & 0xFFFF);
    return buf;
}

// Rows the readers and writers count on: the meta group, every group's length (so that a raw
// stream starting with one is recognised), the item tags, each repeating group from its first to
// its last instance, and rows of the later VRs. What each row holds is checked against DCMTK below.
TEST(DicomDictionary, KnownTags) {
    const uint32_t tags[] = {
        0x00000000, 0x00020000, 0x00020001, 0x00020002, 0x00020010, 0x00020013, 0x00020016, // meta
        0x00080005, 0x00100010, 0x00280002, 0x00280010, 0x00281201, 0x7FE00000,             // image
        0xFFFAFFFA, 0xFFFCFFFC, 0xFFFEE000, 0xFFFEE00D, 0xFFFEE0DD,                         // items
        0x00080000, 0x00180000, 0x60000000,                         // lengths of every group
        0x00221452, 0x00189810, 0x00143050,                         // two VRs in the standard, one here
        0x60003000, 0x601E0010, 0x60020050, 0x50003000, 0x501E3000, // overlays and curves
        0x7F000010, 0x7F1E0010,                                     // variable pixel data
        0x00720083, 0x7FE00001, 0x0008010E,                         // UV, OV, UR
    };
    for (uint32_t t : tags) {
        const dataElementTagRecord rec = tag(uint16_t(t >> 16), uint16_t(t));
        const dicmDictEntry* e = VUXDicomLibrary::stdDataElementInfo(rec);
        ASSERT_NE(e, nullptr) << tagText(t);
        EXPECT_EQ(e->element, uint16_t(t)) << tagText(t);
        char vr[3] = {'x', 'x', 'x'};
        EXPECT_TRUE(VUXDicomLibrary::vrOfStdDataElement(rec, vr)) << tagText(t);
        EXPECT_STREQ(vr, e->vr) << tagText(t);
        EXPECT_FALSE(VUXDicomLibrary::dataElementHasMultipleVR(rec)) << tagText(t);
    }
    EXPECT_STREQ(VUXDicomLibrary::stdDataElementInfo(tag(0x0002, 0x0000))->name, "MetaElementGroupLength");
    EXPECT_STREQ(VUXDicomLibrary::stdDataElementInfo(tag(0x0018, 0x0000))->name, "GroupLength");
}

TEST(DicomDictionary, Misses) {
    const dataElementTagRecord misses[] = {
        tag(0x0009, 0x0010),                                           // private groups are never standard
        tag(0x0029, 0x1010), tag(0x0010, 0x0011), tag(0x6020, 0x3000), // past the overlay groups
        tag(0x6001, 0x3000), tag(0xFFFE, 0x0000),                      // items have no group length
        tag(0xFFFE, 0xE001), tag(0x0028, 0x0410), // element-pattern repeaters are left out
        tag(0x1000, 0x0010), tag(0x0020, 0x3101), tag(0x1010, 0x0004),
    };
    for (const dataElementTagRecord& t : misses) {
        EXPECT_EQ(VUXDicomLibrary::stdDataElementInfo(t), nullptr)
            << tagText(uint32_t(t.group) << 16 | t.element);
        char vr[3] = {'x', 'x', 'x'};
        EXPECT_FALSE(VUXDicomLibrary::vrOfStdDataElement(t, vr));
        EXPECT_EQ(std::memcmp(vr, "\0\0\0", 3), 0);
    }
}

TEST(DicomDictionary, MultiVRTags) {
    const uint32_t tags[] = {0x00280071, 0x00280104, 0x00280105, 0x00280106, 0x00280107, 0x00280108,
                             0x00280109, 0x00280110, 0x00280111, 0x00280120, 0x00280121, 0x00281100,
                             0x00281101, 0x00281102, 0x00281103, 0x00281111, 0x00281112, 0x00281113,
                             0x00281200, 0x00283002, 0x00283006, 0x00409211, 0x00409216, 0x00603004,
                             0x00603006, 0x54000110, 0x54000112, 0x5400100A, 0x54001010, 0x7FE00010};
    for (uint32_t t : tags) {
        const dataElementTagRecord rec = tag(uint16_t(t >> 16), uint16_t(t));
        EXPECT_TRUE(VUXDicomLibrary::dataElementHasMultipleVR(rec)) << tagText(t);
        EXPECT_EQ(VUXDicomLibrary::stdDataElementInfo(rec), nullptr) << tagText(t);
        char vr[3] = {'x', 'x', 'x'};
        EXPECT_FALSE(VUXDicomLibrary::vrOfStdDataElement(rec, vr));
        EXPECT_EQ(std::memcmp(vr, "\0\0\0", 3), 0);
    }
    // Exactly these: the table holds no others.
    size_t count = 0;
    for (uint32_t i = 0; i < CD::multiVRTagRefsCount; ++i) {
        const dicmDictEntryIndex& g = CD::multiVRTagRefs[i];
        for (uint32_t r = 0; r < g.count; ++r) {
            ++count;
            EXPECT_EQ(g.entries[r].vr[0], 0);
            EXPECT_EQ(g.entries[r].vm, nullptr);
            EXPECT_GT(std::strlen(g.entries[r].name), 0u);
        }
    }
    EXPECT_EQ(count, std::size(tags));
    const dicmDictEntry* pixel =
        VUX::VUXDCM::dicmDictTableEntry(tag(0x7FE0, 0x0010), CD::multiVRTagRefs, CD::multiVRTagRefsCount);
    ASSERT_NE(pixel, nullptr);
    EXPECT_STREQ(pixel->name, "PixelData");
    EXPECT_FALSE(VUXDicomLibrary::dataElementHasMultipleVR(tag(0x7FE0, 0x0020)));
    EXPECT_FALSE(VUXDicomLibrary::dataElementHasMultipleVR(tag(0x7FE1, 0x0010)));
}

// The tables hold together: groups and elements ascend without repeats, every VR is in the VR
// table, and every name fits the external dictionaries' record.
TEST(DicomDictionary, TableShape) {
    uint32_t rows = 0;
    int previousGroup = -1;
    for (uint32_t i = 0; i < CD::entriesIndexesCount; ++i) {
        const dicmDictEntryIndex& g = CD::entriesIndexes[i];
        EXPECT_GT(int(g.group), previousGroup);
        EXPECT_EQ(g.group & 1, 0);
        previousGroup = g.group;
        ASSERT_GT(g.count, 0u);
        int previousElement = -1;
        for (uint32_t r = 0; r < g.count; ++r) {
            const dicmDictEntry& e = g.entries[r];
            EXPECT_GT(int(e.element), previousElement) << std::hex << g.group;
            previousElement = e.element;
            ASSERT_NE(VUXDicomLibrary::vrInfo(e.vr), nullptr) << e.name;
            EXPECT_EQ(std::strlen(e.vr), 2u);
            EXPECT_LT(std::strlen(e.name), sizeof(dicmDictFileRecord::name));
            ASSERT_NE(e.vm, nullptr);
            EXPECT_LT(std::strlen(e.vm), sizeof(dicmDictFileRecord::vm));
            EXPECT_EQ(VUXDicomLibrary::stdDataElementInfo(tag(g.group, e.element)), &e);
            ++rows;
        }
        if (g.group < 0xFFFA) {
            EXPECT_EQ(g.entries[0].element, 0) << "group length of " << std::hex << g.group;
        }
    }
    EXPECT_EQ(rows, CD::entriesCount);
}

TEST(DicomDictionary, GroupsAndTags) {
    for (uint16_t g : {0x0001, 0x0003, 0x0005, 0x0007}) {
        EXPECT_TRUE(VUXDicomLibrary::dataElementIsGroupReserved(g));
        EXPECT_FALSE(VUXDicomLibrary::dataElementIsGroupValidForPrivate(g));
    }
    for (uint16_t g : {0x0000, 0x0002, 0x0009, 0x0011, 0xFFFF})
        EXPECT_FALSE(VUXDicomLibrary::dataElementIsGroupReserved(g));
    EXPECT_TRUE(VUXDicomLibrary::dataElementIsGroupValidForPrivate(0x0009));
    EXPECT_TRUE(VUXDicomLibrary::dataElementIsGroupValidForPrivate(0x7FE1));
    EXPECT_FALSE(VUXDicomLibrary::dataElementIsGroupValidForPrivate(0x0010));
    EXPECT_TRUE(VUXDicomLibrary::dataElementIsPrivate(tag(0x0029, 0x0010)));
    EXPECT_FALSE(VUXDicomLibrary::dataElementIsPrivate(tag(0x0003, 0x0010)));
    EXPECT_FALSE(VUXDicomLibrary::dataElementIsPrivate(tag(0x0028, 0x0010)));

    const dataElementTagRecord fixed = tag(0x0028, 0x0010);
    EXPECT_EQ(VUXDicomLibrary::dataElementTagSwap(fixed), 0x10002800u);
    dataElementTagRecord t = tag(0x7FE0, 0x0010);
    VUXDicomLibrary::dataElementTagSwap(t);
    EXPECT_EQ(t.group, 0xE07F);
    EXPECT_EQ(t.element, 0x1000);

    static_assert(sizeof(dicmDictFileRecord) == 146);
    static_assert(offsetof(dicmDictFileRecord, name) == 4);
    static_assert(offsetof(dicmDictFileRecord, vr) == 124);
    static_assert(offsetof(dicmDictFileRecord, vm) == 126);
}

// The generated rows against pydicom's own data dictionary, read by its Python at test time.
TEST(DicomDictionary, AgreesWithPydicom) {
    const char* script = "/usr/bin/python3 - <<'EOF'\n"
                         "from pydicom._dicom_dict import DicomDictionary, RepeatersDictionary\n"
                         "for t, (vr, vm, name, r, k) in DicomDictionary.items():\n"
                         "    print('P\\t%08X\\t%s\\t%s\\t%s' % (t, vr, vm, name))\n"
                         "for m, (vr, vm, name, r, k) in RepeatersDictionary.items():\n"
                         "    print('R\\t%s\\t%s\\t%s\\t%s' % (m, vr, vm, name))\n"
                         "EOF\n";
    FILE* pipe = popen(script, "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        output.append(buf, n);
    const int status = pclose(pipe);
    if (status != 0 || output.empty()) GTEST_SKIP() << "pydicom is not available to /usr/bin/python3";

    auto singleVR = [](const std::string& vr) -> std::string {
        if (vr == "NONE") return "na";
        if (vr == "US or SS") return "US";
        if (vr == "OB or OW") return "OW";
        return vr;
    };
    auto keyword = [](std::string name) {
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        return name;
    };

    // tag -> (vr, vm, name) expected in the generated table
    std::map<uint32_t, std::tuple<std::string, std::string, std::string>> expected;
    size_t plain = 0, multi = 0, elementRepeaters = 0;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind, key, vr, vm, name;
        std::getline(fields, kind, '\t');
        std::getline(fields, key, '\t');
        std::getline(fields, vr, '\t');
        std::getline(fields, vm, '\t');
        std::getline(fields, name);
        if (kind == "P") {
            const uint32_t t = uint32_t(std::stoul(key, nullptr, 16));
            const dataElementTagRecord rec = tag(uint16_t(t >> 16), uint16_t(t));
            if (VUXDicomLibrary::dataElementHasMultipleVR(rec)) {
                // Context-dependent here, and pydicom agrees that the standard gives two VRs.
                EXPECT_NE(vr.find(" or "), std::string::npos) << tagText(t);
                ++multi;
                continue;
            }
            expected[t] = {singleVR(vr), vm, keyword(name)};
            ++plain;
        } else if (kind == "R") {
            const std::string group = key.substr(0, 4), element = key.substr(4);
            if (element.find('x') != std::string::npos) {
                ++elementRepeaters;
                continue;
            }
            ASSERT_TRUE(group == "50xx" || group == "60xx" || group == "7Fxx") << key;
            const uint32_t base = group == "50xx" ? 0x5000 : group == "60xx" ? 0x6000 : 0x7F00;
            for (uint32_t g = base; g <= base + 0x1E; g += 2)
                expected[g << 16 | uint32_t(std::stoul(element, nullptr, 16))] = {singleVR(vr), vm,
                                                                                  keyword(name)};
        }
    }
    ASSERT_GT(plain, 4000u);
    EXPECT_EQ(multi, 30u);
    EXPECT_GT(elementRepeaters, 0u);
    expected[0x00020000] = {"UL", "1", "MetaElementGroupLength"};

    std::set<uint32_t> seen;
    for (const auto& [t, row] : expected) {
        const dicmDictEntry* e = VUXDicomLibrary::stdDataElementInfo(tag(uint16_t(t >> 16), uint16_t(t)));
        ASSERT_NE(e, nullptr) << tagText(t);
        EXPECT_EQ(e->vr, std::get<0>(row)) << tagText(t);
        EXPECT_EQ(e->vm, std::get<1>(row)) << tagText(t);
        EXPECT_EQ(e->name, std::get<2>(row)) << tagText(t);
        seen.insert(t);
    }
    // Every other row of the table is a group length added for its group.
    for (uint32_t i = 0; i < CD::entriesIndexesCount; ++i) {
        const dicmDictEntryIndex& g = CD::entriesIndexes[i];
        for (uint32_t r = 0; r < g.count; ++r) {
            const uint32_t t = uint32_t(g.group) << 16 | g.entries[r].element;
            if (seen.count(t)) continue;
            EXPECT_EQ(g.entries[r].element, 0) << tagText(t) << " is in no source";
            EXPECT_STREQ(g.entries[r].vr, "UL");
            EXPECT_STREQ(g.entries[r].vm, "1");
        }
    }
}

// DCMTK's data dictionary (Debian's dcmtk installs it as /usr/share/libdcmtk<version>/dicom.dic):
// a row for each tag, and rows for ranges of groups (the repeating groups, every group's length).
struct DcmtkRow {
    std::string vr, name, vm;
};

// One side of a tag as DCMTK writes it: "6000-60FF" takes the even values of the range, "-o-" the
// odd ones and "-u-" all of them.
struct DcmtkSpan {
    uint16_t low = 0, high = 0;
    char parity = 'e';
    bool holds(uint16_t v) const {
        return v >= low && v <= high && (low == high || parity == 'u' || (v & 1) == (parity == 'o'));
    }
};

bool parseSpan(const std::string& text, DcmtkSpan& span) {
    auto hex = [](const std::string& s, uint16_t& v) {
        if (s.size() != 4 || s.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) return false;
        v = uint16_t(std::stoul(s, nullptr, 16));
        return true;
    };
    if (text.size() == 4) return hex(text, span.low) && hex(text, span.high);
    if (text.size() == 9 && text[4] == '-') {
        span.parity = 'e';
        return hex(text.substr(0, 4), span.low) && hex(text.substr(5), span.high);
    }
    if (text.size() == 11 && text[4] == '-' && text[6] == '-' && (text[5] == 'o' || text[5] == 'u')) {
        span.parity = text[5];
        return hex(text.substr(0, 4), span.low) && hex(text.substr(7), span.high);
    }
    return false;
}

struct DcmtkDictionary {
    struct Range {
        DcmtkSpan group, element;
        DcmtkRow row;
        uint32_t width() const { return uint32_t(group.high - group.low) + (element.high - element.low); }
    };
    std::map<uint32_t, DcmtkRow> rows;
    std::vector<Range> ranges;

    // The tag's own row, else the narrowest range holding it, as DCMTK looks tags up.
    const DcmtkRow* find(uint32_t t) const {
        if (auto it = rows.find(t); it != rows.end()) return &it->second;
        const Range* best = nullptr;
        for (const Range& r : ranges)
            if (r.group.holds(uint16_t(t >> 16)) && r.element.holds(uint16_t(t)) &&
                (!best || r.width() < best->width()))
                best = &r;
        return best ? &best->row : nullptr;
    }
};

std::string dcmtkDictionaryPath() {
    glob_t found{};
    std::string path;
    if (glob("/usr/share/libdcmtk*/dicom.dic", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[found.gl_pathc - 1];
    globfree(&found);
    return path;
}

// Lines are "(gggg,eeee)<tab>VR<tab>Keyword<tab>VM<tab>Version"; '#' starts a comment line.
bool readDcmtkDictionary(const std::string& path, DcmtkDictionary& dictionary) {
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            if (!field.empty()) fields.push_back(field);
        if (fields.size() < 4 || fields[0].size() < 11 || fields[0].front() != '(' ||
            fields[0].back() != ')') {
            ADD_FAILURE() << "unread line of " << path << ": " << line;
            continue;
        }
        const std::string tagField = fields[0].substr(1, fields[0].size() - 2);
        const size_t comma = tagField.find(',');
        DcmtkSpan group, element;
        if (comma == std::string::npos || !parseSpan(tagField.substr(0, comma), group) ||
            !parseSpan(tagField.substr(comma + 1), element)) {
            ADD_FAILURE() << "unread tag in " << path << ": " << fields[0];
            continue;
        }
        const DcmtkRow row{fields[1], fields[2], fields[3]};
        if (group.low == group.high && element.low == element.high)
            dictionary.rows[uint32_t(group.low) << 16 | element.low] = row;
        else
            dictionary.ranges.push_back({group, element, row});
    }
    return !dictionary.rows.empty();
}

// The table's names are the standard's names without their spaces ("Patient'sName"); DCMTK's are
// keywords ("PatientName"), retired ones marked "RETIRED_". Both are compared without case,
// possessives and punctuation; keywords cannot start with a digit, so "TwoD" stands for "2D".
std::string comparableName(std::string name) {
    if (name.rfind("RETIRED_", 0) == 0) name.erase(0, 8);
    if (name.rfind("TwoD", 0) == 0) name.replace(0, 4, "2D");
    if (name.rfind("ThreeD", 0) == 0) name.replace(0, 6, "3D");
    for (size_t at; (at = name.find("'s")) != std::string::npos;)
        name.erase(at, 2);
    std::string out;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Every row of the table against DCMTK's dictionary: the tag is there, with the same VR, VM and
// name. The differences below are known and deliberate; any other is a fault in one of the two.
TEST(DicomDictionary, AgreesWithDcmtk) {
    const std::string path = dcmtkDictionaryPath();
    if (path.empty())
        GTEST_SKIP() << "DCMTK's data dictionary (/usr/share/libdcmtk*/dicom.dic) is not installed";
    DcmtkDictionary dcmtk;
    ASSERT_TRUE(readDcmtkDictionary(path, dcmtk)) << path;

    // Retired tags the standard keeps without a name (pydicom, where the table comes from, keeps
    // them as blank or "Retired-blank" rows); DCMTK leaves them out.
    const std::set<uint32_t> unnamedRetired = {0x00080202, 0x00180061, 0x00189445,
                                               0x00280020, 0x04000315, 0x300A0782};
    // Names that differ beyond spelling: the library's own names for two group lengths and five
    // tags of context-dependent VR, which it has always used; and two where the standard's name
    // and its keyword differ in more than spelling.
    struct NameDifference {
        uint32_t tag;
        const char* ours;
        const char* dcmtk;
    };
    const NameDifference names[] = {
        {0x00020000, "MetaElementGroupLength", "FileMetaInformationGroupLength"},
        {0x7FE00000, "PixelDataGroupLength", "GenericGroupLength"},
        {0x00281101, "RedPaletteColorLUTDescriptor", "RedPaletteColorLookupTableDescriptor"},
        {0x00281102, "GreenPaletteColorLUTDescriptor", "GreenPaletteColorLookupTableDescriptor"},
        {0x00281103, "BluePaletteColorLUTDescriptor", "BluePaletteColorLookupTableDescriptor"},
        {0x54000110, "ChannelMinValue", "ChannelMinimumValue"},
        {0x54000112, "ChannelMaxValue", "ChannelMaximumValue"},
        {0x0014511F, "RadiusAlongtheWedge", "RadiusAlongWedge"},
        {0x00286020, "FrameNumbersofInterest(FOI)", "FrameNumbersOfInterest"},
    };
    std::set<uint32_t> differing;
    auto expectSameName = [&](uint32_t t, const char* ours, const std::string& theirs) {
        const auto known = std::find_if(std::begin(names), std::end(names),
                                        [t](const NameDifference& d) { return d.tag == t; });
        if (known != std::end(names)) {
            EXPECT_STREQ(ours, known->ours) << tagText(t);
            EXPECT_EQ(theirs, known->dcmtk) << tagText(t);
            differing.insert(t);
        } else if (theirs == "GenericGroupLength") {
            EXPECT_STREQ(ours, "GroupLength") << tagText(t);
        } else {
            EXPECT_EQ(comparableName(ours), comparableName(theirs))
                << tagText(t) << ": " << ours << " here, " << theirs << " in DCMTK";
        }
    };
    // DCMTK marks tags of two VRs with a VR of its own; where the VR does not depend on context
    // here, the table fixes one: US for US-or-SS, OW for OB-or-OW. DCMTK's "up" is a UL that it
    // rewrites as an offset when writing a directory.
    auto single = [](const std::string& vr) -> std::string {
        if (vr == "xs") return "US";
        if (vr == "ox") return "OW";
        if (vr == "up") return "UL";
        return vr;
    };

    size_t compared = 0, unnamed = 0;
    for (uint32_t i = 0; i < CD::entriesIndexesCount; ++i) {
        const dicmDictEntryIndex& g = CD::entriesIndexes[i];
        for (uint32_t r = 0; r < g.count; ++r) {
            const dicmDictEntry& e = g.entries[r];
            const uint32_t t = uint32_t(g.group) << 16 | e.element;
            const DcmtkRow* row = dcmtk.find(t);
            if (unnamedRetired.count(t)) {
                EXPECT_EQ(row, nullptr) << tagText(t) << " is now in DCMTK's dictionary";
                ++unnamed;
                continue;
            }
            ASSERT_NE(row, nullptr) << tagText(t) << " " << e.name << " is not in DCMTK's dictionary";
            ++compared;
            EXPECT_EQ(e.vr, single(row->vr)) << tagText(t) << " " << e.name;
            EXPECT_EQ(e.vm, row->vm) << tagText(t) << " " << e.name;
            expectSameName(t, e.name, row->name);
        }
    }
    EXPECT_EQ(unnamed, unnamedRetired.size());
    EXPECT_EQ(compared + unnamed, CD::entriesCount);

    // The tags whose VR depends on context here are the ones DCMTK gives two VRs: "xs" (US or SS),
    // "ox" (OB or OW), "lt" (US, SS or OW) and "px" (the pixel data).
    for (uint32_t i = 0; i < CD::multiVRTagRefsCount; ++i) {
        const dicmDictEntryIndex& g = CD::multiVRTagRefs[i];
        for (uint32_t r = 0; r < g.count; ++r) {
            const uint32_t t = uint32_t(g.group) << 16 | g.entries[r].element;
            const DcmtkRow* row = dcmtk.find(t);
            ASSERT_NE(row, nullptr) << tagText(t);
            EXPECT_TRUE(row->vr == "xs" || row->vr == "ox" || row->vr == "lt" || row->vr == "px")
                << tagText(t) << " has one VR in DCMTK: " << row->vr;
            expectSameName(t, g.entries[r].name, row->name);
        }
    }
    EXPECT_EQ(differing.size(), std::size(names));
}

} // namespace
