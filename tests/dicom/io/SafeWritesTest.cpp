// Every file the DICOM layer writes, under injected faults: a file-size limit (standing in for a
// full disk), a full file system, a read-only folder, the source as destination (by its path, a
// symbolic link and a hard link) and a writer killed part way. After each, the destination holds
// what it held before or the whole new file, never a part of it; every failure answers a non-zero
// status; the source is never changed, except by the DICOM writer rewriting its own source whole.
#include "ChildAnswers.h"
#include "KelvoCoreObjectsDocument.h"
#include "KelvoCoreObjectsUtils.h"
#include "KelvoDataReference.h"
#include "KelvoDicomConverter.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomVideoPresentation.h"
#include "KelvoExportGraphics.h"
#include "KelvoImage.h"
#include "KelvoMovie.h"
#include "PlatformMemory.h"
#include "PlatformFiles.h"
#include "PlatformMovies.h"
#include "PythonPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Every sync of a file in this process, counted and then done: which writes sync their file.
std::atomic<int> gSyncs{0};
extern "C" int fsync(int fd) {
    ++gSyncs;
    return int(::syscall(SYS_fsync, fd));
}

namespace {

using testsupport::corpusFile;

// The status of `write` run in a child process that `prepare` sets up first (0 when the child
// could not report one: that counts as a failure to report).
int32_t inChild(const std::function<bool()>& prepare, const std::function<int32_t()>& write,
                bool* prepared = nullptr) {
    const auto a = testsupport::answersInChild<2>({0, 0}, [&](std::array<int32_t, 2>& out) {
        out[0] = prepare() ? 1 : 0;
        if (out[0]) out[1] = write();
    });
    if (prepared) *prepared = a.exited && a.values[0] == 1;
    return a.exited ? a.values[1] : 0;
}

// The statuses of the causes the system calls give: a full disk (or a file-size limit), a
// folder the process may not write, a file system mounted read-only.
constexpr int32_t kDiskFull = -34;
constexpr int32_t kPermissionDenied = -54;
// The toolkit's "cannot be opened for writing", which the file opener, the document, the
// dictionary dumps and the DICOM stream writers answer when the file cannot be made at all.
constexpr int32_t kCannotOpenForWriting = 101;
// The converters' "no file to convert into" (-50), which they answer for a file they cannot make.
constexpr int32_t kConverterCannotOpen = -50;

struct Writer {
    const char* name;
    const char* source; // in the corpus
    // Writes from `src` to `dst` and answers the status.
    std::function<int32_t(const std::string& src, const std::string& dst)> write;
    // The DICOM writer may rewrite its own source (whole).
    bool rewritesSource;
    // Whether the write reads the source file at all (the others write what is in memory).
    bool readsSource = true;
    // Makes the source at the path; null: a copy of the corpus file.
    std::function<void(const std::string& path)> makeSource = nullptr;
    // Changes the destination where it is, which starts as a copy of the source.
    bool updatesInPlace = false;
    // What it answers when the destination cannot be made (else the system's cause).
    int32_t cannotOpen = kPermissionDenied;
};

// Named in test output by its name.
void PrintTo(const Writer& w, std::ostream* os) {
    *os << w.name;
}

int32_t treeWrite(const std::string& src, const std::function<void(KelvoDicomDataTree&)>& write) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(src.c_str()));
    if (!tree) return 100;
    write(*tree);
    return tree->Error();
}

int32_t anonymizeInto(const std::string& src, const std::string& dst) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(src.c_str()));
    if (!tree) return 100;
    std::unique_ptr<KelvoDicomDataTree> copy(tree->anonymize());
    if (!copy || tree->Error() != 0) return tree->Error() ? tree->Error() : 100;
    copy->toBinaryFile(dst.c_str(), nullptr);
    return copy->Error();
}

int32_t rawImage(const std::string&, const std::string& dst) {
    std::vector<uint8_t> pixels(64 * 48);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7);
    Kelvo_Image8BitGrey image(Kelvo_Size(64, 48), pixels.data());
    image.write(dst.c_str(), 0);
    return image.Error();
}

int32_t document(const std::string&, const std::string& dst) {
    Kelvo_QTObjDocument doc(FOUR_CHAR_CODE("test"));
    const std::string payload(20000, 'p');
    Handle h = nullptr;
    PtrToHand(payload.data(), &h, Size(payload.size()));
    doc.Doc_NodeData(h, nullptr, nullptr);
    DisposeHandle(h);
    doc.Doc_Write(dst.c_str());
    return doc.Error();
}

int32_t dictionaryDump(const std::string& src, const std::string& dst) {
    return treeWrite(src, [&](KelvoDicomDataTree& t) { t.Kelvo_Dictionary::toXmlFile(dst.c_str()); });
}

int32_t rawMovie(const std::string& src, const std::string& dst) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(src.c_str()));
    if (!tree || !tree->isA("KelvoDicomDocument")) return 100;
    std::unique_ptr<KelvoDicomVideoPresentation> p(static_cast<KelvoDicomDocument&>(*tree).dataDisplay());
    if (!p) return 100;
    FSSpec spec{};
    FSPathMakeFSSpec(dst.c_str(), &spec);
    p->presentationToRawMovie(&spec, nullptr);
    return p->Error();
}

// A movie file of the corpus file's frames.
void makeMovie(const std::string& path) {
    ASSERT_EQ(rawMovie(corpusFile("CT_small.dcm"), path), 0);
}

// A PNG file of the corpus file's picture, made by DCMTK.
void makePng(const std::string& path) {
    int status = 0;
    testsupport::run("dcmj2pnm --write-png '" + corpusFile("CT_small.dcm") + "' '" + path + "' 2>&1",
                     &status);
    ASSERT_EQ(status, 0);
}

FSSpec specOf(const std::string& path) {
    FSSpec spec{};
    FSPathMakeFSSpec(path.c_str(), &spec);
    return spec;
}

// The image file at `src` drawn and exported by the graphics exporter of `subtype`.
int32_t graphicsExport(OSType subtype, const std::string& src, const std::string& dst) {
    FSSpec in = specOf(src), out = specOf(dst);
    Kelvo_DataReference reference(&in);
    Kelvo_ExportGraphics service(subtype);
    compressionOutputRecord record{};
    record.kind = kCompressionOutputFile;
    record.file = &out;
    const uint32_t written = service.doService(&reference, &record);
    return service.Error() != 0 ? service.Error() : written == 0 ? 100 : 0;
}

// The movie of the file at `src` saved at `dst`: flattened, or as a movie naming its samples
// where they are.
int32_t movieSave(const std::string& src, const std::string& dst, bool flatten) {
    FSSpec in = specOf(src), out = specOf(dst);
    Kelvo_Movie movie(&in, false);
    if (!movie.qtObjIsValid()) return 100;
    movie.flush(&out, flatten);
    return movie.Error();
}

// The movie file at `dst` opened, changed and written where it is.
int32_t movieUpdate(const std::string&, const std::string& dst) {
    FSSpec spec = specOf(dst);
    Kelvo_Movie movie(&spec, false);
    if (!movie.qtObjIsValid()) return 100;
    const TimeScale scale = GetMovieTimeScale(movie);
    SetMovieTimeScale(movie, scale == 1200 ? 600 : 1200);
    movie.flush();
    return movie.Error();
}

// A grey picture as DICOM under the attributes of the tree read from `src`.
int32_t imageConverter(const std::string& src, const std::string& dst) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(src.c_str()));
    if (!tree) return 100;
    std::vector<uint16_t> samples(128 * 128);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(i * 13);
    Kelvo_Image16BitGrey image(Kelvo_Size(128, 128), samples.data());
    KelvoDicomConvertImage converter(&image);
    converter.setDicomSource(tree.get());
    converter.convertToFile(dst.c_str());
    return converter.Error();
}

// A file written through the toolkit's file opener, its close checked.
int32_t fileStream(const std::string&, const std::string& dst) {
    int32_t status = 0;
    FILE* f = Kelvo_NewFileStream(dst.c_str(), "wb", status);
    if (!f) return status ? status : 100;
    const std::string payload(20000, 's');
    const bool wrote = std::fwrite(payload.data(), 1, payload.size(), f) == payload.size();
    const bool closed = std::fclose(f) == 0;
    return wrote && closed ? 0 : PlatformErrnoStatus(errno);
}

const std::vector<Writer>& writers() {
    static const std::vector<Writer> all = {
        {"text dump", "CT_small.dcm",
         [](const std::string& s, const std::string& d) {
             return treeWrite(s, [&](KelvoDicomDataTree& t) { t.toTextFile(d.c_str()); });
         },
         false, true, nullptr, false, kCannotOpenForWriting},
        {"XML dump", "CT_small.dcm",
         [](const std::string& s, const std::string& d) {
             return treeWrite(s, [&](KelvoDicomDataTree& t) { t.toXmlFile(d.c_str()); });
         },
         false, true, nullptr, false, kCannotOpenForWriting},
        {"anonymised copy", "CT_small.dcm", anonymizeInto, true, true, nullptr, false, kCannotOpenForWriting},
        {"DICOM without pixel data", "rtplan.dcm",
         [](const std::string& s, const std::string& d) {
             return treeWrite(s, [&](KelvoDicomDataTree& t) { t.toDicomFile(d.c_str(), 0); });
         },
         true, true, nullptr, false, kCannotOpenForWriting},
        {"DICOM with pixel data", "CT_small.dcm",
         [](const std::string& s, const std::string& d) {
             return treeWrite(s, [&](KelvoDicomDataTree& t) { t.toDicomFile(d.c_str(), 1); });
         },
         true, true, nullptr, false, kCannotOpenForWriting},
        {"DICOMDIR", "dicomdirtests/DICOMDIR",
         [](const std::string& s, const std::string& d) {
             return treeWrite(s, [&](KelvoDicomDataTree& t) { t.toDicomFile(d.c_str(), 0); });
         },
         true, true, nullptr, false, kCannotOpenForWriting},
        {"raw movie", "CT_small.dcm", rawMovie, false},
        {"raw image file", "CT_small.dcm", rawImage, false, false, nullptr, false, kCannotOpenForWriting},
        {"document", "CT_small.dcm", document, false, false, nullptr, false, kCannotOpenForWriting},
        {"dictionary dump", "CT_small.dcm", dictionaryDump, false, false, nullptr, false,
         kCannotOpenForWriting},
        {"PNG export", "CT_small.dcm",
         [](const std::string& s, const std::string& d) {
             return graphicsExport(kQTFileTypePNGExport, s, d);
         },
         false, true, makePng},
        {"JPEG export", "CT_small.dcm",
         [](const std::string& s, const std::string& d) {
             return graphicsExport(kQTFileTypeJPEGExport, s, d);
         },
         false, true, makePng},
        {"flattened movie", "CT_small.dcm",
         [](const std::string& s, const std::string& d) { return movieSave(s, d, true); }, false, true,
         makeMovie},
        {"reference movie", "CT_small.dcm",
         [](const std::string& s, const std::string& d) { return movieSave(s, d, false); }, false, true,
         makeMovie},
        {"movie updated in place", "CT_small.dcm", movieUpdate, false, false, makeMovie, true},
        {"image converter", "CT_small.dcm", imageConverter, false, true, nullptr, false,
         kConverterCannotOpen},
        {"toolkit file stream", "CT_small.dcm", fileStream, false, false, nullptr, false,
         kCannotOpenForWriting},
    };
    return all;
}

const std::string kOld = "what the destination held before\n";

// The files of a folder other than those named.
std::vector<std::string> strays(const std::string& folder, const std::vector<std::string>& known) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
}

class SafeWrites : public ::testing::TestWithParam<Writer> {
  protected:
    void SetUp() override {
        const Writer& w = GetParam();
        source = dir.file("source.dcm");
        if (w.makeSource)
            w.makeSource(source);
        else
            fs::copy_file(corpusFile(w.source), source);
        original = testsupport::readFile(source);
        ASSERT_FALSE(original.empty());
        // A file changed where it is starts as the source; any other destination holds some text.
        old = w.updatesInPlace ? original : kOld;
        // What a write that nothing disturbs makes: the whole file, to compare with.
        const std::string reference = dir.file("reference.out");
        testsupport::writeFile(reference, old);
        ASSERT_EQ(w.write(source, reference), 0);
        whole = testsupport::readFile(reference);
        ASSERT_FALSE(whole.empty());
        if (w.updatesInPlace) {
            ASSERT_NE(whole, old) << "the update changed nothing";
        }
        fs::remove(reference);
        destination = dir.file("destination.out");
        testsupport::writeFile(destination, old);
    }
    // The destination as it was, and nothing left beside it.
    void expectUntouched() {
        EXPECT_EQ(testsupport::readFile(destination), old);
        EXPECT_EQ(testsupport::readFile(source), original) << "the source changed";
        EXPECT_EQ(strays(dir.path().string(), {"source.dcm", "destination.out"}), std::vector<std::string>{});
    }

    testsupport::ScratchDir dir{"safe-writes"};
    std::string source, original, whole, destination, old;
};

TEST_P(SafeWrites, AFileSizeLimitFailsTheWriteAndLeavesTheDestination) {
    const Writer& w = GetParam();
    const rlim_t limit = std::min<size_t>(whole.size() / 2, 4096);
    const int32_t status = inChild(
        [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit r{limit, limit};
            return setrlimit(RLIMIT_FSIZE, &r) == 0;
        },
        [&] { return w.write(source, destination); });
    EXPECT_EQ(status, kDiskFull);
    expectUntouched();
}

TEST_P(SafeWrites, AFullFileSystemFailsTheWriteAndLeavesTheDestination) {
    const Writer& w = GetParam();
    // A small file system of its own, mounted in a mount namespace of the child.
    const std::string mount = dir.file("small");
    fs::create_directories(mount);
    const std::string inside = mount + "/destination.out";
    const std::string source = this->source;
    const size_t room = 64 * 1024 + old.size();
    bool prepared = false;
    int32_t status = 0;
    const std::string report = dir.file("after.out");
    status = inChild(
        [&] {
            if (unshare(CLONE_NEWNS) != 0) return false;
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
            const std::string options = "size=" + std::to_string(room);
            if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
            testsupport::writeFile(inside, old);
            // Fill what is left.
            FILE* filler = std::fopen((mount + "/filler").c_str(), "wb");
            if (!filler) return false;
            const std::string block(4096, 'x');
            while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
                   std::fflush(filler) == 0)
                ;
            std::fclose(filler);
            return true;
        },
        [&] {
            const int32_t s = w.write(source, inside);
            // The mount goes with the child: what it left is reported through a file outside.
            std::vector<std::string> found;
            for (const auto& e : fs::directory_iterator(mount))
                found.push_back(e.path().filename().string());
            std::sort(found.begin(), found.end());
            std::string names;
            for (const std::string& n : found)
                names += n + "\n";
            testsupport::writeFile(report, testsupport::readFile(inside) + "--\n" + names);
            return s;
        },
        &prepared);
    if (!prepared) GTEST_SKIP() << "no small tmpfs can be mounted here (needs a mount namespace)";
    EXPECT_EQ(status, kDiskFull);
    EXPECT_EQ(testsupport::readFile(report), old + "--\n" + "destination.out\nfiller\n");
    fs::remove(report);
    EXPECT_EQ(testsupport::readFile(this->source), original);
}

TEST_P(SafeWrites, AReadOnlyFolderFailsTheWrite) {
    const Writer& w = GetParam();
    const std::string folder = dir.file("readonly");
    fs::create_directories(folder);
    const std::string target = folder + "/destination.out";
    testsupport::writeFile(target, old);
    bool prepared = false;
    const int32_t status = inChild(
        [&] {
            // Read-only for root too: a read-only bind mount in a mount namespace of the child.
            if (unshare(CLONE_NEWNS) != 0) return false;
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
            if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
            return ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        },
        [&] { return w.write(source, target); }, &prepared);
    if (!prepared) {
        // Without mount namespaces, folder permissions (which bind everyone but root).
        if (geteuid() == 0) GTEST_SKIP() << "no read-only folder can be made here";
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        const int32_t s = w.write(source, target);
        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_EQ(s, w.cannotOpen);
    } else {
        EXPECT_EQ(status, w.cannotOpen);
    }
    EXPECT_EQ(testsupport::readFile(target), old);
    EXPECT_EQ(strays(folder, {"destination.out"}), std::vector<std::string>{});
    EXPECT_EQ(testsupport::readFile(source), original);
}

// The source reached as the destination through its path, a symbolic link and a hard link.
TEST_P(SafeWrites, TheSourceAsDestinationIsRefusedOrRewrittenWhole) {
    const Writer& w = GetParam();
    if (w.updatesInPlace) GTEST_SKIP() << "changes the file it reads by design";
    if (!w.readsSource) GTEST_SKIP() << "writes what it holds in memory: no source file";
    struct Way {
        const char* name;
        std::function<std::string()> make;
    };
    const Way ways[] = {
        {"path", [&] { return source; }},
        {"another path", [&] { return dir.path().string() + "/./source.dcm"; }},
        {"symbolic link",
         [&] {
             const std::string link = dir.file("link.dcm");
             fs::create_symlink(source, link);
             return link;
         }},
        {"hard link",
         [&] {
             const std::string link = dir.file("hard.dcm");
             fs::create_hard_link(source, link);
             return link;
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        testsupport::writeFile(source, original);
        const std::string target = way.make();
        const int32_t status = w.write(source, target);
        if (w.rewritesSource && status == 0) {
            // Rewritten whole: the new file, complete, where the link or path leads.
            EXPECT_EQ(testsupport::readFile(target).size(), whole.size());
            std::unique_ptr<KelvoDicomDataTree> again(KelvoDicomDataTree::openFile(target.c_str()));
            ASSERT_TRUE(again);
            EXPECT_EQ(again->readError(), 0);
            if (std::string(way.name) == "symbolic link") {
                EXPECT_TRUE(fs::is_symlink(target));
            }
        } else {
            EXPECT_NE(status, 0);
            EXPECT_EQ(testsupport::readFile(source), original) << "the source changed";
        }
        if (target != source && std::string(way.name) != "another path") fs::remove(target);
        EXPECT_EQ(strays(dir.path().string(), {"source.dcm", "destination.out"}), std::vector<std::string>{});
    }
}

// A writer killed while it writes, at points spread over its writes: the destination is as it
// was or whole, and nothing is left beside it.
TEST_P(SafeWrites, AWriterKilledPartWayLeavesTheDestinationAsItWasOrWholeAndNoTemporary) {
    const Writer& w = GetParam();
    testsupport::writeFile(dir.file("timed.out"), old);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(w.write(source, dir.file("timed.out")), 0);
    const auto once =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    fs::remove(dir.file("timed.out"));
    constexpr int kAttempts = 6;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        testsupport::writeFile(destination, old);
        const pid_t pid = fork();
        if (pid == 0) {
            for (;;)
                w.write(source, destination);
        }
        // The first write, then points through the following ones.
        usleep(useconds_t(once.count() * (attempt + 1) / 2 + attempt * 37));
        kill(pid, SIGKILL);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        const std::string after = testsupport::readFile(destination);
        EXPECT_TRUE(after == old || after.size() == whole.size())
            << "a destination of " << after.size() << " bytes";
        EXPECT_EQ(testsupport::readFile(source), original);
        // The temporary has no name while it is written. It gets one only for the instant between
        // naming it and renaming it over the destination (no system call does both), and a kill
        // in that instant can leave only the whole new file: never a part of one.
        const auto left = strays(dir.path().string(), {"source.dcm", "destination.out"});
        EXPECT_LE(left.size(), 1u);
        for (const std::string& name : left) {
            EXPECT_EQ(testsupport::readFile(dir.file(name)).size(), whole.size())
                << name << " is part of a file";
            fs::remove(dir.file(name));
        }
    }
}

// Where the file system has no unnamed temporaries, a writer stopped by SIGTERM or SIGINT (as
// `timeout` and Ctrl-C stop one) removes its named temporary before it ends.
TEST_P(SafeWrites, AWriterStoppedBySigtermRemovesItsNamedTemporary) {
    const Writer& w = GetParam();
    for (int attempt = 0; attempt < 6; ++attempt) {
        testsupport::writeFile(destination, old);
        const pid_t pid = fork();
        if (pid == 0) {
            PlatformSafeFileUseNamedTemporaries(true);
            for (;;)
                w.write(source, destination);
        }
        // Stopped once its temporary shows, at a point a little later each time.
        for (int i = 0; i < 20000; ++i) {
            if (!strays(dir.path().string(), {"source.dcm", "destination.out"}).empty()) break;
            usleep(50);
        }
        usleep(useconds_t(attempt * 250));
        kill(pid, attempt % 2 ? SIGINT : SIGTERM);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        EXPECT_TRUE(WIFSIGNALED(wstatus)) << "the writer did not end by the signal";
        const std::string after = testsupport::readFile(destination);
        EXPECT_TRUE(after == old || after.size() == whole.size())
            << "a destination of " << after.size() << " bytes";
        EXPECT_EQ(strays(dir.path().string(), {"source.dcm", "destination.out"}), std::vector<std::string>{});
    }
}

// A destination whose name is as long as a name may be (255 bytes) is written like any other.
TEST_P(SafeWrites, ADestinationOfTheLongestNameIsWritten) {
    const Writer& w = GetParam();
    const std::string name = std::string(251, 'n') + ".out";
    const std::string target = dir.file(name);
    testsupport::writeFile(target, old);
    ASSERT_EQ(w.write(source, target), 0);
    EXPECT_EQ(testsupport::readFile(target).size(), whole.size());
    EXPECT_EQ(strays(dir.path().string(), {"source.dcm", "destination.out", name}),
              std::vector<std::string>{});
}

// Root rewriting another user's file leaves it that user's, in that group, with its mode.
TEST_P(SafeWrites, ARewrittenFileKeepsItsOwnerGroupAndMode) {
    const Writer& w = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    ASSERT_EQ(::chown(destination.c_str(), 4321, 5432), 0);
    ASSERT_EQ(::chmod(destination.c_str(), 0640), 0);
    ASSERT_EQ(w.write(source, destination), 0);
    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 5432u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(testsupport::readFile(destination).size(), whole.size());
}

// In a shared sticky folder (as /tmp), a symbolic link that another user planted is not followed:
// the kernel refuses to follow it, and so do the writers (a link of their own user's is followed).
TEST_P(SafeWrites, AnotherUsersLinkInASharedStickyFolderIsRefused) {
    const Writer& w = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "only root may plant another user's link";
    const std::string shared = dir.file("shared");
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string victim = dir.file("victim.out");
    testsupport::writeFile(victim, old);
    const std::string planted = shared + "/destination.out";
    fs::create_symlink(victim, planted);
    ASSERT_EQ(::lchown(planted.c_str(), 4321, 4321), 0);
    EXPECT_EQ(w.write(source, planted), w.cannotOpen);
    EXPECT_EQ(testsupport::readFile(victim), old);
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_EQ(strays(shared, {"destination.out"}), std::vector<std::string>{});
    // Root's own link there is followed; the link stays a link.
    fs::remove(planted);
    fs::create_symlink(victim, planted);
    EXPECT_EQ(w.write(source, planted), 0);
    EXPECT_EQ(testsupport::readFile(victim).size(), whole.size());
    EXPECT_TRUE(fs::is_symlink(planted));
}

// A write over an existing file syncs it before it takes its place; a write of a new file does
// not (a power cut can lose only the new copy), whether its temporary has a name or none.
TEST_P(SafeWrites, OnlyAWriteOverAnExistingFileSyncsIt) {
    const Writer& w = GetParam();
    if (w.updatesInPlace) GTEST_SKIP() << "changes an existing file where it is";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        PlatformSafeFileUseNamedTemporaries(named);
        const std::string fresh = dir.file("fresh.out");
        gSyncs = 0;
        EXPECT_EQ(w.write(source, fresh), 0);
        EXPECT_EQ(gSyncs.load(), 0) << "a new file was synced";
        EXPECT_EQ(testsupport::readFile(fresh).size(), whole.size());
        gSyncs = 0;
        EXPECT_EQ(w.write(source, destination), 0);
        EXPECT_GT(gSyncs.load(), 0) << "a replaced file was not synced";
        EXPECT_EQ(testsupport::readFile(destination).size(), whole.size());
        fs::remove(fresh);
        testsupport::writeFile(destination, old);
        EXPECT_EQ(strays(dir.path().string(), {"source.dcm", "destination.out"}), std::vector<std::string>{});
    }
    PlatformSafeFileUseNamedTemporaries(false);
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, SafeWrites, ::testing::ValuesIn(writers()),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

} // namespace

namespace {

// A new file whose name another program takes while it is written: that program's file stays
// as it is, the write fails, and nothing of it is left, whether the file is put in place at the
// end or published part way.
TEST(SafeFile, ANameTakenWhileANewFileIsWrittenIsNeverClobbered) {
    testsupport::ScratchDir dir{"safe-file-taken"};
    const std::string target = dir.file("new.out");
    for (const bool named : {false, true}) {
        for (const bool publish : {false, true}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") +
                         (publish ? ", published" : ", committed"));
            PlatformSafeFileUseNamedTemporaries(named);
            PlatformSafeFile file;
            ASSERT_EQ(file.open(target.c_str()), noErr);
            ASSERT_EQ(file.write("ours", 4), noErr);
            testsupport::writeFile(target, "theirs");
            if (publish) {
                EXPECT_EQ(file.publish(), -48);
            }
            EXPECT_EQ(file.commit(), -48);
            EXPECT_EQ(testsupport::readFile(target), "theirs");
            EXPECT_EQ(strays(dir.path().string(), {"new.out"}), std::vector<std::string>{});
            fs::remove(target);
        }
    }
    PlatformSafeFileUseNamedTemporaries(false);
}

// A document whose file changes under it: its pixel data stayed in the file and are read when
// written, so a write must read them from the very file that was opened, unchanged, or refuse.
struct Change {
    const char* name;
    // Changes the file at `path` after its document was opened.
    std::function<void(const std::string& path)> make;
    int32_t status; // what the write answers
};

// The same file with one pixel byte changed, as a second program (or document) writes it.
std::string withAnotherPixel(const std::string& bytes) {
    std::string changed = bytes;
    changed[changed.size() - 3] = char(changed[changed.size() - 3] ^ 0x5A);
    return changed;
}

const Change kChanges[] = {
    {"replaced by a file of the same size",
     [](const std::string& path) {
         testsupport::writeFile(path + ".new", withAnotherPixel(testsupport::readFile(path)));
         fs::rename(path + ".new", path);
     },
     303},
    {"rewritten in place",
     [](const std::string& path) {
         // A moment after it was read, as any later write is (the file system's clock is coarse).
         usleep(30000);
         const std::string changed = withAnotherPixel(testsupport::readFile(path));
         FILE* f = std::fopen(path.c_str(), "r+b");
         ASSERT_TRUE(f);
         std::fwrite(changed.data(), 1, changed.size(), f);
         std::fclose(f);
     },
     303},
    {"truncated", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }, 303},
    {"removed", [](const std::string& path) { fs::remove(path); }, 100},
};

struct DocumentWrite {
    const char* name;
    std::function<int32_t(KelvoDicomDataTree& tree, const std::string& dst)> write;
    // Reads the file only for a value that stayed there (a big one, here inside an item): its
    // source has one.
    bool needsBigValue = false;
};

std::string makeLargeSource(const testsupport::ScratchDir& dir);

const DocumentWrite kDocumentWrites[] = {
    {"DICOM",
     [](KelvoDicomDataTree& t, const std::string& d) {
         t.toDicomFile(d.c_str(), 1);
         return t.Error();
     }},
    {"anonymised copy",
     [](KelvoDicomDataTree& t, const std::string& d) {
         std::unique_ptr<KelvoDicomDataTree> copy(t.anonymize());
         if (!copy) return t.Error() ? t.Error() : 100;
         copy->toBinaryFile(d.c_str(), nullptr);
         return copy->Error();
     }},
    {"raw movie",
     [](KelvoDicomDataTree& t, const std::string& d) {
         if (!t.isA("KelvoDicomDocument")) return int32_t(100);
         // The presentation opens the file when it is made: a refusal then is the document's status.
         std::unique_ptr<KelvoDicomVideoPresentation> p(static_cast<KelvoDicomDocument&>(t).dataDisplay());
         if (!p) return t.Error() ? t.Error() : int32_t(-1);
         FSSpec spec{};
         FSPathMakeFSSpec(d.c_str(), &spec);
         p->presentationToRawMovie(&spec, nullptr);
         return p->Error();
     }},
    {"text dump",
     [](KelvoDicomDataTree& t, const std::string& d) {
         t.toTextFile(d.c_str());
         return t.Error();
     },
     true},
    {"XML dump",
     [](KelvoDicomDataTree& t, const std::string& d) {
         t.toXmlFile(d.c_str());
         return t.Error();
     },
     true},
};

TEST(DocumentsWhoseFileChanged, AreRefusedWithAStatusAndWriteNothing) {
    testsupport::ScratchDir made("changed-source-large");
    const std::string large = makeLargeSource(made);
    ASSERT_FALSE(large.empty());
    for (const DocumentWrite& write : kDocumentWrites) {
        for (const Change& change : kChanges) {
            SCOPED_TRACE(std::string(write.name) + ", source " + change.name);
            testsupport::ScratchDir dir("changed-source");
            const std::string source = dir.file("source.dcm");
            fs::copy_file(write.needsBigValue ? large : corpusFile("CT_small.dcm"), source);
            std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(source.c_str()));
            ASSERT_TRUE(tree);
            ASSERT_EQ(tree->readError(), 0);
            change.make(source);
            const std::string destination = dir.file("copy.out");
            EXPECT_EQ(write.write(*tree, destination), change.status);
            EXPECT_FALSE(fs::exists(destination));
            EXPECT_EQ(strays(dir.path().string(), {"source.dcm"}), std::vector<std::string>{});
        }
    }
}

} // namespace

namespace {

// A CT image of 200 frames with, inside a sequence item, a value big enough to stay in its file,
// made by pydicom: its writes take long enough for a signal to land anywhere in them.
std::string makeLargeSource(const testsupport::ScratchDir& dir) {
    const std::string script = testsupport::writePeerScript(dir, R"(import sys
import numpy as np
import pydicom
ds = pydicom.dcmread(sys.argv[1])
frames = 200
pixels = np.frombuffer(ds.PixelData, "<u2")
ds.PixelData = b"".join(((pixels + i) & 0x0FFF).astype("<u2").tobytes() for i in range(frames))
ds.NumberOfFrames = frames
item = pydicom.Dataset()
item.EncapsulatedDocument = np.random.default_rng(7).integers(0, 256, 5 << 20, dtype=np.uint8).tobytes()
ds.ContentSequence = [item]
ds.save_as(sys.argv[2], write_like_original=False)
)");
    const std::string source = dir.file("source.dcm");
    const std::string said = testsupport::runPeerScript(script, corpusFile("CT_small.dcm") + " " + source);
    EXPECT_EQ(said, "");
    return said.empty() ? source : std::string();
}

} // namespace

// Large DICOM, anonymised, text, XML and movie writes stopped at points spread over a write:
// by SIGKILL (the temporary has no name yet) and, with named temporaries, by SIGTERM or SIGINT
// (the handler removes it). The destination is always as it was or whole.
TEST(LargeWrites, KilledOrStoppedWritersLeaveTheDestinationOldOrWholeAndNothingBeside) {
    testsupport::ScratchDir dir("large-writes");
    const std::string source = makeLargeSource(dir);
    ASSERT_FALSE(source.empty());
    const std::string original = testsupport::readFile(source);
    const std::string destination = dir.file("destination.out");
    for (const Writer& w : writers()) {
        const std::string name = w.name;
        if (name != "text dump" && name != "XML dump" && name != "anonymised copy" &&
            name != "DICOM with pixel data" && name != "raw movie")
            continue;
        SCOPED_TRACE(name);
        testsupport::writeFile(destination, kOld);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(w.write(source, destination), 0);
        const auto once =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        const size_t whole = testsupport::readFile(destination).size();
        for (int attempt = 0; attempt < 8; ++attempt) {
            const bool named = attempt % 2 == 1;
            const int signal = !named ? SIGKILL : attempt % 4 == 1 ? SIGTERM : SIGINT;
            testsupport::writeFile(destination, kOld);
            const pid_t pid = fork();
            if (pid == 0) {
                PlatformSafeFileUseNamedTemporaries(named);
                for (;;)
                    w.write(source, destination);
            }
            usleep(useconds_t(once.count() * (attempt / 2 + 1) / 3));
            kill(pid, signal);
            int wstatus = 0;
            waitpid(pid, &wstatus, 0);
            EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == signal);
            const std::string after = testsupport::readFile(destination);
            EXPECT_TRUE(after == kOld || after.size() == whole)
                << "a destination of " << after.size() << " bytes";
            const auto left = strays(dir.path().string(), {"source.dcm", "destination.out", "peer.py"});
            // Only a kill in the instant between naming the whole file and renaming it leaves it.
            EXPECT_LE(left.size(), named ? 0u : 1u) << ::testing::PrintToString(left);
            for (const std::string& stray : left) {
                EXPECT_EQ(testsupport::readFile(dir.file(stray)).size(), whole);
                fs::remove(dir.file(stray));
            }
        }
        EXPECT_EQ(testsupport::readFile(source), original);
    }
}
