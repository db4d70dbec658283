// The binding's own functions, linked into this program and entered as a plug-in of a host that
// also loaded the companion: the instance record and class mapping, the generic members, and the
// conversions between host values and the platform's and toolkit's.
#include "HostRuntime.h"
#include "KelvoDicomDataSet.h"
#include "KelvoDicomDataTree.h"
#include "PlatformMemory.h"
#include "PluginLinkedHost.h"
#include "RBPluginUtils.h"
#include "RBQTDicomObjTools.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <memory>

using namespace sylhost;

namespace {

using plugintest::linked::host;

// A host object of the class as the host makes it, before any constructor fills its record.
Value madeByTheHost(const std::string& className) {
    // The object has no toolkit object in its record yet, so FenraObjectIsValid answers false for
    // it.
    return Value::adoptObject(host().makeObject(host().classNamed(className)));
}

// The plug-in's functions run as they would inside a call from the host.
class Bridge : public ::testing::Test {
    plugintest::linked::Balance balance{true};
};

using testsupport::corpusFile;

// Adopting the returned string lets the Value release it when v goes out of scope.
std::string textOf(REALstring s) {
    Value v = Value::adoptString(s);
    return v.text();
}

} // namespace

TEST_F(Bridge, ToolkitNamesMapToHostClassesPastThePrefix) {
    size_t rows = 0;
    // The table ends at the first row whose toolkitName is null; that sentinel is not counted
    // among the 82 rows.
    for (const FenraClassPair* row = FenraClassesTable; row->toolkitName; ++row)
        ++rows;
    EXPECT_EQ(rows, 82u);
    struct Case {
        const char* toolkit;
        const char* host;
    };
    const Case cases[] = {
        {"KelvoDicomDataHeader", "FenraDicomHeader"},
        {"Kelvo_ImageARGB", "FenraImageARGB"},
        {"KelvoDicomDataOtherWord", "FenraDicomBinaryValue"},
        {"KelvoDicomDataUnsignedShort", "FenraDicomNumber"},
        {"KelvoDicomDirectoryDocument", "FenraDicomDirectoryDocument"},
        // The first five characters are not compared.
        {"XXXXXDicomDataTree", "FenraDicomTree"},
        {"KelvoDicomDataChunks", nullptr},
        {"KelvoDicomConvertImage", nullptr},
        {"Kelvodicomdatatree", nullptr},
        {"Kelvo", nullptr},
        {"", nullptr},
    };
    // Beyond the prefix the match is exact and case-sensitive, so "Kelvodicomdatatree" finds
    // nothing. A bare prefix, an empty name and a null pointer give null too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toolkit);
        const char* found = FenraHostClassNameFor(c.toolkit);
        if (c.host) {
            ASSERT_TRUE(found);
            EXPECT_STREQ(found, c.host);
        } else {
            EXPECT_FALSE(found);
        }
    }
    EXPECT_FALSE(FenraHostClassNameFor(nullptr));
}

TEST_F(Bridge, WrappingStoresTheObjectAndItsOwnership) {
    // Null input gives nil or false from each of the three, with no object dereferenced.
    EXPECT_FALSE(FenraNewClassInstance(nullptr, 0));
    EXPECT_FALSE(FenraKelvoObjectInstance(nullptr));
    EXPECT_FALSE(FenraObjectIsValid(nullptr));
    // A class without a row gives nil and leaves the object to the caller.
    KelvoDicomDataChunks chunks;
    EXPECT_FALSE(FenraNewClassInstance(&chunks, 0));

    KelvoDicomDataSet set(0x0010);
    // The second argument is stored in the record as byRef; 1 here, because set lives on the stack
    // and the host object must not free it.
    Value borrowed = Value::adoptObject(FenraNewClassInstance(&set, 1));
    EXPECT_EQ(borrowed.className(), "FenraDicomDataSet");
    EXPECT_EQ(FenraKelvoObjectInstance(borrowed.object()), &set);
    EXPECT_EQ(FenraInstanceRecordOf(borrowed.object())->byRef, 1);

    // FenraWrapNewObject picks the host class from the object, FenraDicomDocument for an opened
    // file, and records byRef 0.
    Value owned = Value::adoptObject(
        FenraWrapNewObject(KelvoDicomDataTree::openFile(corpusFile("CT_small.dcm").c_str())));
    EXPECT_EQ(owned.className(), "FenraDicomDocument");
    EXPECT_EQ(FenraInstanceRecordOf(owned.object())->byRef, 0);
    EXPECT_TRUE(FenraObjectIsValid(owned.object()));
    Value empty = madeByTheHost("FenraDicomTree");
    EXPECT_FALSE(FenraObjectIsValid(empty.object()));
}

TEST_F(Bridge, CloningConstructorMakesAnIndependentCopy) {
    Value source = Value::adoptObject(
        FenraWrapNewObject(KelvoDicomDataTree::openFile(corpusFile("CT_small.dcm").c_str())));
    Value copy = madeByTheHost("FenraDicomDocument");
    // A null source and a source with no toolkit object both leave the copy's record empty, and
    // neither call fails.
    FenraNewClonedObject(copy.object(), nullptr);
    EXPECT_FALSE(FenraKelvoObjectInstance(copy.object()));
    Value empty = madeByTheHost("FenraDicomDocument");
    FenraNewClonedObject(copy.object(), empty.object());
    EXPECT_FALSE(FenraKelvoObjectInstance(copy.object()));
    // A real source gives a new toolkit object of the same kind, not the source's pointer,
    // recorded with byRef 0.
    FenraNewClonedObject(copy.object(), source.object());
    Kelvo_QTObj* cloned = FenraKelvoObjectInstance(copy.object());
    ASSERT_TRUE(cloned);
    EXPECT_NE(cloned, FenraKelvoObjectInstance(source.object()));
    EXPECT_STREQ(cloned->qtObjName(), "KelvoDicomDocument");
    EXPECT_EQ(FenraInstanceRecordOf(copy.object())->byRef, 0);
}

// Each get returns a separate copy of the document's value, so edits show in the document only
// after FenraDictionarySetValue stores them back.
TEST_F(Bridge, DictionaryValuesAreCopiesUntilStoredBack) {
    Value document = Value::adoptObject(
        FenraWrapNewObject(KelvoDicomDataTree::openFile(corpusFile("CT_small.dcm").c_str())));
    auto patientName = [&](REALobject holder) {
        auto* set = static_cast<KelvoDicomDataSet*>(FenraKelvoObjectInstance(holder));
        // The buffer starts zeroed and its size is passed, so the returned name is always
        // terminated.
        char name[80] = {};
        set->getStringValueProperty(0x0010, name, sizeof name);
        return std::string(name);
    };
    Value patient = Value::adoptObject(FenraDictionaryGetValue(document.object(), 0x0010));
    ASSERT_EQ(patient.className(), "FenraDicomPatient");
    EXPECT_EQ(patientName(patient.object()), "CompressedSamples^CT1");
    static_cast<KelvoDicomDataSet*>(FenraKelvoObjectInstance(patient.object()))
        ->setStringValueProperty(0x0010, "Changed^Name");
    {
        Value again = Value::adoptObject(FenraDictionaryGetValue(document.object(), 0x0010));
        EXPECT_EQ(patientName(again.object()), "CompressedSamples^CT1");
    }
    Value empty = host().newInstance("FenraDicomPatient");
    // A host patient with no toolkit object is ignored, so the stored name is still the document's
    // own until the edited copy is stored.
    FenraDictionarySetValue(document.object(), 0x0010, empty.object()); // ignored
    FenraDictionarySetValue(document.object(), 0x0010, patient.object());
    Value stored = Value::adoptObject(FenraDictionaryGetValue(document.object(), 0x0010));
    EXPECT_EQ(patientName(stored.object()), "Changed^Name");
    // Data sets and trees keep values in their own storage: nothing by reference.
    EXPECT_FALSE(FenraDictionaryGetValueByRef(document.object(), 0x0010));
    // Not a dictionary, or no object: nil.
    EXPECT_FALSE(FenraDictionaryGetValue(empty.object(), 0x0010));
    EXPECT_FALSE(FenraDictionaryGetValue(nullptr, 0x0010));
}

TEST_F(Bridge, StringConversions) {
    // text starts non-null so that the check below proves a null input sets it to nullptr.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(RealStringToCString(nullptr, text), 0);
    EXPECT_EQ(text, nullptr);
    Value empty = host().newString("");
    // An empty string answers -109; a successful conversion gives UTF-8 bytes in a new[] buffer
    // the caller frees with delete[].
    EXPECT_EQ(RealStringToCString(empty.string(), text), -109);
    Value latin = host().newString("\xE9t\xE9", kREALTextEncodingISOLatin1);
    ASSERT_EQ(RealStringToCString(latin.string(), text), 0);
    EXPECT_STREQ(text, "\xC3\xA9t\xC3\xA9");
    delete[] text;
    Value unknown = host().newString("abc", 0x7777);
    // An encoding the conversion does not know answers -5224.
    EXPECT_EQ(RealStringToCString(unknown.string(), text), -5224);

    // Null and empty host strings give no CFString; a real one must be released by the caller with
    // CFRelease.
    EXPECT_FALSE(StringToCFString(nullptr));
    EXPECT_FALSE(StringToCFString(empty.string()));
    CFStringRef cf = StringToCFString(latin.string());
    ASSERT_TRUE(cf);
    EXPECT_STREQ(CFStringGetCStringPtr(cf, kCFStringEncodingUTF8), "\xC3\xA9t\xC3\xA9");
    CFRelease(cf);

    EXPECT_EQ(textOf(charToRealString('A')), "A");
    EXPECT_EQ(textOf(FenraOSTypeToRBString(FOUR_CHAR_CODE("DICM"))), "DICM");
}

TEST_F(Bridge, MemoryBlocksAndColours) {
    // With false the handle is kept and still valid after the block goes; with true it is disposed
    // and set to nullptr, and a null handle then gives nil.
    Handle handle = NewHandle(3);
    std::memcpy(*handle, "abc", 3);
    {
        Value block = Value::adoptObject(HandleToMemoryBlock(handle, false));
        ASSERT_TRUE(handle);
        // The block's size and bytes are read through host functions looked up by name in the
        // runtime.
        auto size =
            reinterpret_cast<RBInteger (*)(REALobject)>(HostRuntime::resolve("REALMemoryBlockGetSize"));
        auto bytes = reinterpret_cast<void* (*)(REALobject)>(HostRuntime::resolve("REALMemoryBlockGetPtr"));
        EXPECT_EQ(size(block.object()), 3);
        EXPECT_EQ(std::memcmp(bytes(block.object()), "abc", 3), 0);
    }
    Value disposed = Value::adoptObject(HandleToMemoryBlock(handle, true));
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(HandleToMemoryBlock(handle, false));

    struct Case {
        RGBColor rgb;
        int32_t value;
    };
    // Each 16-bit component keeps only its high byte in the packed value, and unpacking repeats
    // that byte in both halves, so 0x80 comes back as 0x8080. Components whose bytes differ do not
    // round-trip: 0x1234, 0x5678, 0x9ABC pack to 0x12569A.
    const Case cases[] = {{{0, 0, 0}, 0}, {{0xFFFF, 0, 0}, 0xFF0000}, {{0x8080, 0x4040, 0xFFFF}, 0x8040FF}};
    for (const auto& c : cases) {
        EXPECT_EQ(RGBColorToLong(c.rgb), c.value);
        RGBColor back = LongToRGBColor(c.value);
        EXPECT_EQ(back.red, c.rgb.red);
        EXPECT_EQ(back.green, c.rgb.green);
        EXPECT_EQ(back.blue, c.rgb.blue);
    }
    EXPECT_EQ(RGBColorToLong({0x1234, 0x5678, 0x9ABC}), 0x12569A);
}

TEST_F(Bridge, FolderItemPaths) {
    testsupport::ScratchDir dir("bridge-items");
    // A space and a literal %20 in the name check that the path is passed on as it is, neither
    // encoded nor decoded.
    const std::string file = dir.file("a b%20c.dcm");
    testsupport::writeFile(file, "x");
    Value item = host().newFolderItem(file);
    std::unique_ptr<KelvoDataT<char>> path(FolderitemPath(item.object()));
    ASSERT_TRUE(path);
    // itemCount includes the terminating null, so it is one more than the path's length.
    EXPECT_EQ(path->itemCount(), file.size() + 1);
    EXPECT_STREQ(path->items(), file.c_str());
    char* text = nullptr;
    ASSERT_TRUE(FolderitemPath(item.object(), text));
    EXPECT_EQ(text, file);
    delete[] text;
    // A folder item with an empty path gives nil, and the text overload sets its output to
    // nullptr.
    Value none = host().newFolderItem("");
    EXPECT_FALSE(FolderitemPath(none.object()));
    EXPECT_FALSE(FolderitemPath(nullptr));
    EXPECT_FALSE(FolderitemPath(none.object(), text));
    EXPECT_EQ(text, nullptr);

    FSRef ref;
    // An FSRef is made only for a file that exists; an FSSpec is also made for a file yet to be
    // created in an existing folder.
    EXPECT_TRUE(FolderitemToFSRef(item.object(), &ref));
    EXPECT_STREQ(ref.path, file.c_str());
    Value missing = host().newFolderItem(dir.file("later.mov"));
    EXPECT_FALSE(FolderitemToFSRef(missing.object(), &ref));

    // An existing file, and one about to be made in an existing folder.
    FSSpec spec;
    EXPECT_TRUE(FolderitemToFSSpec(item.object(), &spec));
    EXPECT_STREQ(spec.path, file.c_str());
    EXPECT_TRUE(FolderitemToFSSpec(missing.object(), &spec));
    EXPECT_STREQ(spec.path, dir.file("later.mov").c_str());
    EXPECT_FALSE(FolderitemToFSSpec(none.object(), &spec));
    // A null FSSpec pointer answers false rather than being written through.
    EXPECT_FALSE(FolderitemToFSSpec(item.object(), nullptr));

    FSSpec existing;
    FSPathMakeFSSpec(file.c_str(), &existing);
    Value back = Value::adoptObject(FSSpecToFolderitem(&existing));
    EXPECT_EQ(host().getProperty(back, "ShellPath").text(), file);
    // Going back from an FSSpec needs the file to exist: a spec of a file not yet made gives nil.
    FSSpec gone;
    FSPathMakeFSSpec(dir.file("later.mov").c_str(), &gone);
    EXPECT_FALSE(FSSpecToFolderitem(&gone));

    Value made = Value::adoptObject(systemPathToFolderitem(file.c_str()));
    EXPECT_EQ(host().getProperty(made, "ShellPath").text(), file);
    EXPECT_FALSE(systemPathToFolderitem(""));
    EXPECT_FALSE(systemPathToFolderitem(nullptr));

    // The two failures answer statuses of opposite sign: -50 for a null item, 50 for an item with
    // an empty path; 0 means text holds a new[] copy of the path.
    EXPECT_EQ(RBUtils_FolderitemToXPath(nullptr, text), -50);
    EXPECT_EQ(RBUtils_FolderitemToXPath(none.object(), text), 50);
    ASSERT_EQ(RBUtils_FolderitemToXPath(item.object(), text), 0);
    EXPECT_EQ(text, file);
    delete[] text;
    EXPECT_EQ(textOf(RBUtils_FolderitemGetPath(item.object())), file);
    ASSERT_TRUE(RBUtils_FolderitemGetPath(item.object(), text));
    EXPECT_EQ(text, file);
    delete[] text;
    EXPECT_FALSE(RBUtils_FolderitemGetPath(none.object(), text));

    // The data reference belongs to the caller, so it is held in a unique_ptr and deleted at the
    // end of the test.
    std::unique_ptr<Kelvo_DataReference> reference(FenraFolderitemToDataReference(item.object()));
    EXPECT_TRUE(reference && reference->qtObjIsValid());
    EXPECT_FALSE(FenraFolderitemToDataReference(none.object()));
}

TEST_F(Bridge, RaisedExceptionsAndTheDebugWriter) {
    // Each raise leaves an exception pending on the host rather than throwing in C++; taking it
    // clears it, so the second check sees only its own.
    RaiseNILPtrException();
    EXPECT_EQ(host().takePendingException().className(), "NilObjectException");
    RaiseOutOfBoundsException();
    EXPECT_EQ(host().takePendingException().className(), "OutOfBoundsException");

    testsupport::ScratchDir dir("bridge-debug");
    // The writer writes the text with its terminating null, so the file holds 7 bytes.
    RBUtils_DbgWriteResultToFile(dir.file("dbg.txt").c_str(), "result");
    EXPECT_EQ(testsupport::readFile(dir.file("dbg.txt")), std::string("result\0", 7));
}
