// The module FenraDicomSystem: recognising, dumping, anonymising and opening DICOM files, external
// dictionaries, identifiers and values; failures are statuses, never raised in the host.
#include "RBQTDicomModules.h"

#include "KelvoDicomData.h"
#include "KelvoDicomDataElements.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomDictionaries.h"
#include "KelvoDicomStream.h"
#include "KelvoDicomUtils.h"
#include "PluginBoundary.h"
#include "RBPluginUtils.h"
#include "RBQTCommon.h"
#include "RBQTDicomObjTools.h"
#include "VUXDicomLib.h"

#include <cstring>
#include <iterator>
#include <memory>

namespace {

constexpr uint32_t kModeText = FOUR_CHAR_CODE("TEXT");
constexpr uint32_t kModeXml = FOUR_CHAR_CODE("XMLT");
constexpr uint32_t kModeAnonymize = FOUR_CHAR_CODE("ANON");

constexpr RBInteger kNoPath = -108;
constexpr RBInteger kNotADicomTree = 100;

REALstring newString(const char* text) {
    return REALBuildString(text, RBInteger(std::strlen(text)), kREALTextEncodingUTF8);
}

// A string argument as a new C string, or null for nil, an empty string or one that cannot be
// read.
std::unique_ptr<char[]> cString(REALstring s) {
    char* text = nullptr;
    if (RealStringToCString(s, text) != 0) text = nullptr;
    return std::unique_ptr<char[]>(text);
}

// The header of a file (caller owns), or null when none can be read.
KelvoDicomDataHeader* readHeader(REALfolderItem src) {
    std::unique_ptr<KelvoDataT<char>> path(FolderitemPath(src));
    if (!path) return nullptr;
    KelvoDicomInputFileBinary in(*path);
    return in.readHeader();
}

// A failure must never read as success: a zero status where the work was not done becomes
// `fallback`.
RBInteger failureStatus(int32_t status, RBInteger fallback) {
    return status != 0 ? status : fallback;
}

// A value made by the factory, wrapped for the host; nil when there is none. For a VR it does
// not know, the factory answers with an invalid raw node: handed out, that would look like a
// value to the host while every use of it fails. (A new typed value may be empty, and so not
// yet valid; it is handed out all the same.)
REALobject wrapValue(Kelvo_QTObj* value) {
    std::unique_ptr<Kelvo_QTObj> made(value);
    if (made && made->isA("KelvoDicomDataNode") && !made->qtObjIsValid()) return nullptr;
    return FenraWrapNewObject(made.release());
}

} // namespace

REALstring FenraDicomMimeType() {
    return newString(VUX::VUXDCM::VUXDicomLibrary::dicomMimeType());
}

RBBoolean FenraDicomFileIsDicomFile(REALfolderItem src) {
    std::unique_ptr<KelvoDicomDataHeader> header(readHeader(src));
    return header ? 1 : 0;
}

REALobject FenraDicomFileGetMetaInformations(REALfolderItem src) {
    return FenraWrapNewObject(readHeader(src));
}

RBInteger FenraDicomFileDump(REALfolderItem src, REALfolderItem dst, uint32_t mode) {
    std::unique_ptr<KelvoDataT<char>> srcPath(FolderitemPath(src));
    if (!srcPath) return kNoPath;
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(srcPath->items()));
    if (!tree) return kNotADicomTree;
    std::unique_ptr<KelvoDataT<char>> dstPath(FolderitemPath(dst));
    if (!dstPath) return kNoPath;
    if (!tree->qtObjIsValid()) return failureStatus(tree->Error(), kNotADicomTree);
    // A file read only in part (pixel data cut by its end) is refused before anything is done
    // with it: an anonymised copy would take identifiers for a file that cannot be written.
    if (tree->readError() != 0) return DicmUtils_PublicStatus(tree->readError());
    // A dump or an anonymised copy is a new file: written over its source, the source is lost.
    if (PlatformSameFile(srcPath->items(), dstPath->items())) return -50;
    srcPath.reset();

    int32_t status = 0;
    if (mode == kModeText) {
        tree->toTextFile(dstPath->items());
        status = tree->Error();
    } else if (mode == kModeXml) {
        tree->toXmlFile(dstPath->items());
        status = tree->Error();
    } else if (mode == kModeAnonymize) {
        // The tree read for this call is nobody else's: it is anonymised where its values lie,
        // with no copy of it.
        tree->_anonymizeData(*tree);
        if (tree->Error() != 0) {
            // A tree that was only partly anonymised must not reach a file that is taken for an
            // anonymised one.
            status = tree->Error();
        } else {
            tree->toBinaryFile(dstPath->items(), nullptr);
            status = tree->Error();
        }
    } else {
        status = -50;
    }
    return DicmUtils_PublicStatus(status);
}

RBInteger FenraDicomFileToTextFile(REALfolderItem src, REALfolderItem dst) {
    return FenraDicomFileDump(src, dst, kModeText);
}

RBInteger FenraDicomFileToXmlFile(REALfolderItem src, REALfolderItem dst) {
    return FenraDicomFileDump(src, dst, kModeXml);
}

RBInteger FenraDicomFileAnonymize(REALfolderItem src, REALfolderItem dst) {
    return FenraDicomFileDump(src, dst, kModeAnonymize);
}

REALobject FenraDicomFileOpen(REALfolderItem src) {
    std::unique_ptr<KelvoDataT<char>> path(FolderitemPath(src));
    if (!path) return nullptr;
    // A file that could not be read whole gives no document: what was read of it is not the file.
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path->items()));
    if (!tree || tree->readError() != 0) return nullptr;
    return FenraWrapNewObject(tree.release());
}

RBInteger FenraDicomLoadExternalDictionary(REALfolderItem src, REALstring description) {
    std::unique_ptr<KelvoDataT<char>> path(FolderitemPath(src));
    if (!path) return -50;
    auto text = cString(description);
    return KelvoDicomStandardDictionaryUtils::loadExternalDictionary(text.get(), path->items(),
                                                                     dicmIOformatText);
}

REALstring FenraDicomCreateAnonymousID() {
    char* made = nullptr;
    DicmUtils_IDAnonymizer(&made);
    std::unique_ptr<char[]> id(made);
    return newString(id ? id.get() : "");
}

REALstring FenraDicomCreateUID(REALstring prefix) {
    // An empty prefix (the declaration's default) is no prefix at all.
    auto root = cString(prefix);
    std::unique_ptr<char[]> uid(DicmUtils_UIDCreate(root.get()));
    return newString(uid ? uid.get() : "");
}

REALobject FenraDicomCreateDataElementValue(REALstring valueFormat) {
    auto format = cString(valueFormat);
    // A format is one of the VRs the library knows, exactly: the factory would read only the
    // first two characters of a longer text.
    if (!format || std::strlen(format.get()) != 2 || !KelvoDicomStandardDictionaryUtils::vrInfo(format.get()))
        return nullptr;
    return wrapValue(KelvoDicomDataFactory::createElementValue(format.get()));
}

REALobject FenraDicomCreateDataElementValue2(REALobject value) {
    Kelvo_QTObj* object = FenraKelvoObjectInstance(value);
    if (!object || !object->isA("KelvoDicomDataNode")) return nullptr;
    return wrapValue(KelvoDicomDataFactory::createElementValue(*static_cast<KelvoDicomDataNode*>(object)));
}

namespace {

REALMethodRecord moduleMethods[] = {
    {(REALproc)fenra::hostEntry<&FenraDicomMimeType>(),
     nullptr,
     "dicomMimeType() as string",
     kREALConsoleSafe,
     {}},
    {(REALproc)fenra::hostEntry<&FenraDicomFileIsDicomFile>(),
     nullptr,
     "isFileDicomFile(srcFile as folderitem) as boolean",
     kREALConsoleSafe,
     {}},
    {(REALproc)fenra::hostEntry<&FenraDicomFileGetMetaInformations>(),
     nullptr,
     "metaInformationsFromFile(srcFile as folderitem) as FenraDicomHeader",
     kREALConsoleSafe,
     {}},
    {(REALproc)fenra::hostStatusEntry<&FenraDicomFileToTextFile>(),
     nullptr,
     "dumpFileToTextFile(srcFile as folderitem,dstFile as folderitem) as integer",
     kREALConsoleSafe,
     {}},
    {(REALproc)fenra::hostStatusEntry<&FenraDicomFileToXmlFile>(),
     nullptr,
     "dumpFileToXmlFile(srcFile as folderitem,dstFile as folderitem) as integer",
     kREALConsoleSafe,
     {}},
    {(REALproc)fenra::hostStatusEntry<&FenraDicomFileAnonymize>(),
     nullptr,
     "anonymizeFile(srcFile as folderitem,dstFile as folderitem) as integer",
     kREALConsoleSafe,
     {}},
    {(REALproc)fenra::hostEntry<&FenraDicomFileOpen>(),
     nullptr,
     "openFile(srcFile as folderitem) as FenraDicomTree",
     kREALConsoleSafe,
     {}},
    {(REALproc)fenra::hostStatusEntry<&FenraDicomLoadExternalDictionary>(),
     nullptr,
     "loadExternalDictionary(srcFile as folderitem,description as string) as integer",
     kREALConsoleSafe,
     {}},
    {(REALproc)fenra::hostEntry<&FenraDicomCreateAnonymousID>(),
     nullptr,
     "createAnonymousID() as string",
     kREALConsoleSafe,
     {}},
    {(REALproc)fenra::hostEntry<&FenraDicomCreateUID>(),
     nullptr,
     "createUID(prefix as string=\"\") as string",
     kREALConsoleSafe,
     {}},
    {(REALproc)fenra::hostEntry<&FenraDicomCreateDataElementValue>(),
     nullptr,
     "createDataElementValue(valueFormat as string) as FenraObject",
     kREALConsoleSafe,
     {}},
    {(REALproc)fenra::hostEntry<&FenraDicomCreateDataElementValue2>(),
     nullptr,
     "createDataElementValue(value as FenraDicomValue) as FenraObject",
     kREALConsoleSafe,
     {}},
};

REALConstantRecord moduleConstants[] = {
    {"kDicomPluginVersion \t\t=\t\t631", {}},
    {"kDicomPluginVersionStr \t\t=\t\t\"6.3.1\"", {}},
};

} // namespace

REALModuleRecord FenraDicomSystemModule = {kREALPluginVersion,
                                           "FenraDicomSystem",
                                           moduleMethods,
                                           RBRecordWord(std::size(moduleMethods)),
                                           moduleConstants,
                                           RBRecordWord(std::size(moduleConstants)),
                                           {},
                                           8,
                                           0};
