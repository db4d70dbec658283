// Tests of person names: components, groups, copies and character-set files.
#include "KelvoDicomDataStringsNames.h"
#include "KelvoDicomDataStringsTestSupport.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace stringstest;

namespace {

// Collects the seven fields in the order of each Case's parts list, so a single vector comparison
// reports every field that differs.
std::vector<std::string> parts(const KelvoDicomDataPersonName& name) {
    return {name.lastName(),   name.firstName(),       name.middleName(),  name.namePrefix(),
            name.nameSuffix(), name.ideographicName(), name.phoneticName()};
}

TEST(PersonNames, TextsParseIntoComponentsAndGroups) {
    struct Case {
        std::string text;
        std::vector<std::string> parts; // five components, ideographic and phonetic groups
        std::string joined;
    };
    const std::string jap = "\x1b$B$d$^$@\x1b(B"; // its '^' byte is half of a character
    // The cases fix these rules: a sixth alphabetic component is dropped ("A^B^C^D^E^F" rejoins as
    // "A^B^C^D^E"), trailing empty components and an empty last group are not written back, and
    // only the first backslash-separated value is parsed. A text of only carets rejoins as "". The
    // escape-sequence case must stay whole as the last name instead of being split at its inner
    // byte.
    const Case cases[] = {
        {"Doe^John", {"Doe", "John", "", "", "", "", ""}, "Doe^John"},
        {"Doe^^^Dr", {"Doe", "", "", "Dr", "", "", ""}, "Doe^^^Dr"},
        {"A^B^C^D^E^F", {"A", "B", "C", "D", "E", "", ""}, "A^B^C^D^E"},
        {"A^B^C^D^E^F=G", {"A", "B", "C", "D", "E", "G", ""}, "A^B^C^D^E=G"},
        {"Yamada^Tarou=Yamada^Tarou",
         {"Yamada", "Tarou", "", "", "", "Yamada^Tarou", ""},
         "Yamada^Tarou=Yamada^Tarou"},
        {"Yamada^Tarou=山田^太郎=やまだ^たろう",
         {"Yamada", "Tarou", "", "", "", "山田^太郎", "やまだ^たろう"},
         "Yamada^Tarou=山田^太郎=やまだ^たろう"},
        {"Wang^XiaoDong=王^小東=", {"Wang", "XiaoDong", "", "", "", "王^小東", ""}, "Wang^XiaoDong=王^小東"},
        {"=ideo=phon", {"", "", "", "", "", "ideo", "phon"}, "=ideo=phon"},
        {"Doe\\Smith", {"Doe", "", "", "", "", "", ""}, "Doe"},
        {"^^^^", {"", "", "", "", "", "", ""}, ""},
        {"", {"", "", "", "", "", "", ""}, ""},
        {jap + "^x", {jap, "x", "", "", "", "", ""}, jap + "^x"},
    };
    // Each text is checked twice: once set on a plain name, and once through the VR factory, which
    // must give the same rejoined text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KelvoDicomDataPersonName name;
        name.stringValue(c.text.c_str());
        EXPECT_EQ(parts(name), c.parts);
        EXPECT_EQ(std::string(name.stringValue()), c.joined);
        // createWithVR("PN", ...) must build a value whose stringValue matches the rejoined form
        // of the name.
        std::unique_ptr<KelvoDicomDataElementValue> made(
            KelvoDicomDataElementValueString::createWithVR("PN", c.text.c_str()));
        EXPECT_EQ(std::string(made->stringValue()), c.joined);
    }
}

// Joined text keeps empty inner components but drops trailing ones. With only the first name set
// it is "^John". Adding a last name and a suffix gives "Doe^John^^^Jr", with the middle name and
// prefix left empty.
TEST(PersonNames, ComponentSetters) {
    KelvoDicomDataPersonName name;
    name.firstName("John");
    EXPECT_STREQ(name.stringValue(), "^John");
    name.lastName("Doe");
    name.nameSuffix("Jr");
    EXPECT_STREQ(name.stringValue(), "Doe^John^^^Jr");
    // Backslashes and line breaks inside a component become underscores, so a component can never
    // split the value or the text. Passing nullptr clears the component.
    name.firstName("a\\b\nc");
    EXPECT_STREQ(name.firstName(), "a_b_c");
    name.firstName(nullptr);
    EXPECT_STREQ(name.firstName(), "");
    // The constructor takes the first name and then the last name, but the joined text still puts
    // the last name first.
    KelvoDicomDataPersonName made("John", "Doe");
    EXPECT_STREQ(made.stringValue(), "Doe^John");
    EXPECT_EQ(made.maxSizeAllowed(), 64u);
    EXPECT_EQ(made.paddingByte(), ' ');

    // Components are cut at 64 characters, the joined alphabetic group too.
    const std::string seventy(70, 'n');
    KelvoDicomDataPersonName longName;
    using Setter = void (KelvoDicomDataPersonName::*)(const char*);
    const Setter setters[] = {&KelvoDicomDataPersonName::lastName, &KelvoDicomDataPersonName::firstName,
                              &KelvoDicomDataPersonName::middleName, &KelvoDicomDataPersonName::namePrefix,
                              &KelvoDicomDataPersonName::nameSuffix};
    // Every one of the five components gets 70 'n's. Each is cut to 64, and the joined group is
    // cut to 64 as well, so the whole text is exactly the last name.
    for (Setter set : setters)
        (longName.*set)(seventy.c_str());
    EXPECT_EQ(std::string(longName.lastName()), std::string(64, 'n'));
    EXPECT_EQ(std::string(longName.stringValue()), std::string(64, 'n'));

    // The setters keep the further values and the other groups; parsing drops both.
    auto node = nodeFromFile("PN", "Doe^John=D^J\\Roe^Jane");
    KelvoDicomDataPersonName two(node.get());
    ASSERT_EQ(two.valuesCount(), 2u);
    // A component setter rewrites only the first value's alphabetic group. Its "=D^J" group and
    // the second value "Roe^Jane" survive.
    two.middleName("Q");
    EXPECT_EQ(joined(two), "Doe^John^Q=D^J\\Roe^Jane");
    // Setting a whole text replaces the entire value, including its other groups and further
    // values.
    two.stringValue("Poe");
    EXPECT_EQ(joined(two), "Poe");
}

TEST(PersonNames, CopiesKeepAllGroups) {
    KelvoDicomDataPersonName name;
    name.stringValue("Yamada^Tarou=山田^太郎=やまだ^たろう");
    // The copy constructor, clone() and copy() must all carry the ideographic and phonetic groups,
    // not only the alphabetic one.
    KelvoDicomDataPersonName copy(name);
    EXPECT_EQ(parts(copy), parts(name));
    std::unique_ptr<Kelvo_QTObj> clone(name.clone());
    EXPECT_STREQ(static_cast<KelvoDicomDataPersonName*>(clone.get())->stringValue(),
                 "Yamada^Tarou=山田^太郎=やまだ^たろう");
    KelvoDicomDataPersonName other;
    other.copy(name);
    EXPECT_EQ(parts(other), parts(name));
    // The encoded element must equal one built from the full text, so the written bytes hold all
    // three groups.
    EXPECT_EQ(encoded(other), element("PN", "Yamada^Tarou=山田^太郎=やまだ^たろう"));
}

// The person names of pydicom's character-set files, read from their bytes and written back:
// pydicom finds the same names in what we write.
TEST(PersonNames, CharacterSetFilesRoundTrip) {
    const std::filesystem::path folder = "/usr/lib/python3/dist-packages/pydicom/data/charset_files";
    // The folder path is fixed, so the test is skipped rather than failed when that directory is
    // absent.
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "pydicom's character-set files are not installed";
    testsupport::ScratchDir scratch("pn-charsets");
    const std::string dump = scratch.file("dump.py"), check = scratch.file("check.py");
    // The dump script reads every .dcm file in the folder, descending into sequence items. An item
    // inherits the character set of its parent unless it sets its own. For each raw PN element it
    // prints four tab-separated fields: the file, the tag in hex, the character set with spaces
    // written as '|', and the raw bytes in hex, or '-' when empty.
    testsupport::writeFile(dump, R"(import sys, glob, os, pydicom
from pydicom.dataelem import RawDataElement
from pydicom.datadict import dictionary_has_tag, dictionary_VR
def walk(ds, charset, name):
    if 'SpecificCharacterSet' in ds:
        value = ds.SpecificCharacterSet
        charset = value if isinstance(value, str) else '\\'.join(value)
    for tag in list(ds._dict.keys()):
        raw = ds._dict[tag]
        if isinstance(raw, RawDataElement):
            vr = raw.VR or (dictionary_VR(tag) if dictionary_has_tag(tag) else None)
            if vr == 'PN':
                print(name, '%08x' % tag, charset.replace(' ', '|'), raw.value.hex() or '-', sep='\t')
                continue
        elem = ds[tag]
        if elem.VR == 'SQ':
            for item in elem.value:
                walk(item, charset, name)
for path in sorted(glob.glob(os.path.join(sys.argv[1], '*.dcm'))):
    walk(pydicom.dcmread(path), 'ISO_IR 6', os.path.basename(path))
)");
    // The check script restores the spaces in the character set and strips trailing space padding.
    // It then decodes both byte strings with that set and compares the seven fields of every
    // value. It prints one MISMATCH line per disagreement and ends with "checked N".
    testsupport::writeFile(check, R"(import sys, pydicom
from pydicom.dataelem import DataElement
from pydicom.charset import decode_element
def names(raw, charset):
    # Trailing spaces are padding.
    elem = DataElement(0x00100010, 'PN', raw.rstrip(b' '))
    decode_element(elem, charset.replace('|', ' ').split('\\'))
    values = elem.value if elem.VM > 1 else [elem.value]
    return [(v.family_name, v.given_name, v.middle_name, v.name_prefix, v.name_suffix, v.ideographic, v.phonetic) for v in values if v is not None]
bad = 0
for line in open(sys.argv[1], encoding='ascii'):
    name, tag, charset, ours, theirs = line.rstrip('\n').split('\t')
    a = names(bytes.fromhex(theirs if theirs != '-' else ''), charset)
    b = names(bytes.fromhex(ours if ours != '-' else ''), charset)
    if a != b:
        bad += 1
        print('MISMATCH', name, tag, a, b)
print('checked', bad)
)");
    int status = 0;
    // Standard error is merged into the captured output, so a Python traceback appears in the
    // failure message.
    const std::string listing =
        testsupport::run("/usr/bin/python3 -W ignore " + dump + " " + folder.string() + " 2>&1", &status);
    ASSERT_EQ(status, 0) << listing;
    std::istringstream lines(listing);
    std::string line, results;
    int count = 0;
    bool sawGroups = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string file, tag, charset, hex;
        std::getline(fields, file, '\t');
        std::getline(fields, tag, '\t');
        std::getline(fields, charset, '\t');
        std::getline(fields, hex, '\t');
        std::string raw;
        // Each pair of hex digits becomes one byte, and '-' stands for no bytes. The i + 1 < size
        // bound ignores a lone trailing digit.
        for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
            raw += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        auto node = nodeFromFile("PN", raw);
        KelvoDicomDataPersonName name(node.get());
        // This records that at least one file carries an ideographic group, so the round trip
        // covers more than single-group names.
        if (name.ideographicName()[0]) sawGroups = true;
        std::string ours = joined(name);
        // A value with no text comes back from joined() as "(null)", and is treated here as empty
        // bytes.
        if (ours == "(null)") ours.clear();
        std::string ourHex;
        char digits[3];
        // Bytes are read as unsigned char so that high bytes print as two hex digits. The
        // three-byte buffer holds those two digits plus the terminator.
        for (unsigned char c : ours) {
            std::snprintf(digits, sizeof digits, "%02x", c);
            ourHex += digits;
        }
        // Our bytes go in the fourth field and the file's bytes in the fifth, matching the "ours,
        // theirs" order the check script unpacks.
        results +=
            file + "\t" + tag + "\t" + charset + "\t" + (ourHex.empty() ? "-" : ourHex) + "\t" + hex + "\n";
        ++count;
    }
    EXPECT_GT(count, 20);
    EXPECT_TRUE(sawGroups);
    testsupport::writeFile(scratch.file("results.txt"), results);
    const std::string verdict = testsupport::run(
        "/usr/bin/python3 -W ignore " + check + " " + scratch.file("results.txt") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << verdict;
    // The output must be exactly "checked 0", so even one MISMATCH line fails the test.
    EXPECT_EQ(verdict, "checked 0\n");
}

} // namespace
