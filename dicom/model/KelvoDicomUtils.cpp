// Shared DICOM helpers: UIDs and anonymous identifiers, anonymisation, number texts, OW and OF
// swapping, data-set atoms and item, delimiter and sequence headers.
#include "KelvoDicomUtils.h"

#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformRandom.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<DicmUtils_LocalTimeSource> localTimeSource{nullptr};

bool systemLocalNow(std::tm& out) {
    std::time_t now = std::time(nullptr);
    return now != std::time_t(-1) && localtime_r(&now, &out) != nullptr;
}

bool localNow(std::tm& out) {
    DicmUtils_LocalTimeSource source = localTimeSource.load();
    return source ? source(out) : systemLocalNow(out);
}

// A number that no other call in this process returns: a random start, then one more each time.
// Keeps UIDs made within the same second apart.
long uniqueNumber() {
    static std::atomic<uint32_t> next{uint32_t(platform::random31()) & 0x3FFFFFFFu};
    return long(next.fetch_add(1) & 0x7FFFFFFFu);
}

// The stamp "YYYYMMDDhhmmss" of a broken-down local time (16 bytes and a NUL at most).
void formatStamp(char* buffer17, const std::tm& t) {
    std::memset(buffer17, 0, 17);
    char text[80];
    std::snprintf(text, sizeof text, "%d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    std::memcpy(buffer17, text, 16);
}

// The stamp of the current local time, as it is: two calls in one second give the same text.
void currentStamp(char* buffer17) {
    std::tm t{};
    if (!localNow(t)) {
        std::memset(buffer17, 0, 17);
        std::memcpy(buffer17, "XX000000000000", 14);
        return;
    }
    formatStamp(buffer17, t);
}

// The anonymous identifiers handed out so far. A stamp is a wall-clock reading, so two patients
// anonymised within one second would share it, and the local clock may even step back (summer
// time ending, a corrected clock). Each identifier is therefore the later of now and the last
// one plus a second. The step is taken on the calendar itself (the fields read as if they were
// UTC), so it carries through minutes, days, months and leap years with no time zone rule
// involved, and the text always grows.
//
// "The last one" is the machine's, not only the process's: a batch that anonymises a folder one
// process per file must not give two patients one identifier. The last identifier handed out on
// the machine is kept in a small state file under the user's state folder, read and replaced
// under an exclusive lock; the process keeps its own last one as well, for when that file cannot
// be had (no home folder, a read-only one).
struct IssuedStamps {
    std::mutex lock;
    bool any = false;
    int64_t last = 0;          // calendar seconds of the last identifier
    uint64_t withoutClock = 0; // identifiers made while the local time could not be had
};

IssuedStamps& issuedStamps() {
    static IssuedStamps issued;
    return issued;
}

// $XDG_STATE_HOME, or ~/.local/state; empty when neither folder can be named.
std::string anonymousStateBase() {
    std::string base;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeText = home && home[0] == '/' ? home : "";
        if (homeText.empty()) {
            struct passwd entry {};
            struct passwd* found = nullptr;
            char buffer[4096];
            if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
                found->pw_dir[0] == '/')
                homeText = found->pw_dir;
        }
        if (homeText.empty()) return {};
        base = homeText + "/.local/state";
    }
    return base;
}

// Makes each missing folder on the way to `base`/sylmark, for the user alone.
void makeStateFolders(const std::string& base) {
    std::string folder;
    for (size_t at = 1; at != std::string::npos;) {
        at = base.find('/', at + 1);
        folder = base.substr(0, at);
        mkdir(folder.c_str(), 0700);
    }
    folder = base + "/sylmark";
    mkdir(folder.c_str(), 0700);
}

// Calendar seconds of a 14-digit stamp "YYYYMMDDhhmmss"; false for anything else.
bool stampSeconds(const char* text, size_t length, int64_t& out) {
    if (length < 14) return false;
    for (size_t i = 0; i < 14; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    auto field = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = 0; i < n; ++i)
            v = v * 10 + (text[at + i] - '0');
        return v;
    };
    std::tm t{};
    t.tm_year = field(0, 4) - 1900;
    t.tm_mon = field(4, 2) - 1;
    t.tm_mday = field(6, 2);
    t.tm_hour = field(8, 2);
    t.tm_min = field(10, 2);
    t.tm_sec = field(12, 2);
    out = int64_t(timegm(&t));
    return true;
}

// The machine's state file, open and locked: its descriptor (-1 when it cannot be had) and the
// last identifier it holds.
struct MachineStamp {
    int fd = -1;
    bool any = false;
    int64_t last = 0;
    ssize_t held = 0; // bytes the file held (up to 31)
};

// The state file stays open from one identifier to the next (a batch anonymises many files in one
// process) under the lock of the identifiers handed out. It is opened anew for another path, in
// a child process (a descriptor shared with the parent would share its lock too), and once the
// file it was opened as is no longer there (removed, or replaced by another).
struct KeptStateFile {
    int fd = -1;
    pid_t owner = 0;
    std::string path;
};

KeptStateFile& keptStateFile() {
    static KeptStateFile kept;
    return kept;
}

bool stillNamed(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

void forgetStateFile(KeptStateFile& kept) {
    if (kept.fd >= 0) close(kept.fd);
    kept.fd = -1;
}

// The state file is $XDG_STATE_HOME/sylmark/anonymous-id, or ~/.local/state/sylmark/anonymous-id.
// Its folders are made only when it cannot be opened without them.
MachineStamp lockMachineStamp() {
    MachineStamp m;
    const std::string base = anonymousStateBase();
    if (base.empty()) return m;
    const std::string path = base + "/sylmark/anonymous-id";
    KeptStateFile& kept = keptStateFile();
    if (kept.fd >= 0 && (kept.owner != getpid() || kept.path != path)) forgetStateFile(kept);
    for (int attempt = 0; attempt < 2 && m.fd < 0; ++attempt) {
        if (kept.fd < 0) {
            kept.fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (kept.fd < 0 && errno == ENOENT) {
                makeStateFolders(base);
                kept.fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            }
            if (kept.fd < 0) return m;
            kept.owner = getpid();
            kept.path = path;
        }
        int locked;
        do
            locked = flock(kept.fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            forgetStateFile(kept);
            return m;
        }
        // Removed or replaced while it waited for the lock: the file now there is the one.
        if (!stillNamed(kept.fd)) {
            forgetStateFile(kept);
            continue;
        }
        m.fd = kept.fd;
    }
    if (m.fd < 0) return m;
    char text[32] = {};
    const ssize_t n = pread(m.fd, text, sizeof text - 1, 0);
    m.held = n;
    m.any = n > 0 && stampSeconds(text, size_t(n), m.last);
    return m;
}

// Records `stamp` as the machine's last identifier and lets the next process have the file.
void releaseMachineStamp(MachineStamp& m, const char* stamp) {
    if (m.fd < 0) return;
    if (stamp) {
        char line[17];
        std::snprintf(line, sizeof line, "%.14s\n", stamp);
        // Cut to the line only when the file held more than it.
        if (pwrite(m.fd, line, 15, 0) == 15 && m.held > 15) {
            if (ftruncate(m.fd, 15) != 0) {
                // What follows the line is never read: the stamp is the file's first 14 bytes.
            }
        }
    }
    if (flock(m.fd, LOCK_UN) != 0) forgetStateFile(keptStateFile()); // closing it lets the lock go
    m.fd = -1;
}

void nextAnonymousStamp(char* buffer17) {
    IssuedStamps& issued = issuedStamps();
    std::lock_guard<std::mutex> hold(issued.lock);
    // A pinned clock (tests) keeps a sequence of its own, apart from the machine's.
    MachineStamp machine;
    if (!localTimeSource.load()) machine = lockMachineStamp();
    if (machine.any && (!issued.any || machine.last > issued.last)) {
        issued.any = true;
        issued.last = machine.last;
    }
    std::tm t{};
    bool haveClock = localNow(t);
    if (!haveClock && !issued.any) {
        // Nothing to count on: "XX" and a serial number, the first being all zeros.
        char text[32];
        std::snprintf(text, sizeof text, "XX%012llu",
                      static_cast<unsigned long long>(issued.withoutClock++ % 1000000000000ull));
        std::memset(buffer17, 0, 17);
        std::memcpy(buffer17, text, 14);
        releaseMachineStamp(machine, nullptr);
        return;
    }
    int64_t next = issued.last + 1;
    if (haveClock) {
        t.tm_isdst = 0;
        int64_t now = int64_t(timegm(&t));
        if (!issued.any || now > issued.last) next = now;
    }
    std::tm out{};
    std::time_t value = std::time_t(next);
    if (!gmtime_r(&value, &out)) {
        std::memset(buffer17, 0, 17);
        std::memcpy(buffer17, "XX000000000000", 14);
        releaseMachineStamp(machine, nullptr);
        return;
    }
    issued.any = true;
    issued.last = next;
    formatStamp(buffer17, out);
    releaseMachineStamp(machine, buffer17);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Time stamps and UIDs

void DicmUtils_SetLocalTimeSource(DicmUtils_LocalTimeSource source) {
    IssuedStamps& issued = issuedStamps();
    std::lock_guard<std::mutex> hold(issued.lock);
    localTimeSource.store(source);
    issued.any = false;
    issued.last = 0;
    issued.withoutClock = 0;
}

void DicmUtils_GetAnonymousID(char* buffer17) {
    if (!buffer17) return;
    nextAnonymousStamp(buffer17);
}

void DicmUtils_IDAnonymizer(char** out) {
    if (!out) return;
    *out = new (std::nothrow) char[17];
    if (!*out) return;
    DicmUtils_GetAnonymousID(*out);
}

char* VUX::VUXDCM::VUXDicomLibrary::anonymousIDCreate() {
    char* id = nullptr;
    DicmUtils_IDAnonymizer(&id);
    return id;
}

void DicmUtils_IDAnonymizer(char* id) {
    if (!id || !*id) return;
    size_t n = std::strlen(id);
    char stamp[17];
    DicmUtils_GetAnonymousID(stamp);
    std::memset(id, 0, n);
    std::memcpy(id, stamp, n < 14 ? n : 14);
}

void VUX::VUXDCM::VUXDicomLibrary::anonymizeID(char* id) {
    DicmUtils_IDAnonymizer(id);
}

namespace {

// What follows a root in a UID: ".", the 14-digit stamp, "." and the unique number, which has up to
// 10 digits. A root leaves room for all of it or none is made: a UID cut to fit could lose the
// digits that keep it apart from the next one.
constexpr size_t kUIDMaxLength = 64;
constexpr size_t kUIDUniquePart = 1 + 14 + 1 + 10;

// Digits and dots as a UID has them: components of digits, none empty, none with a leading zero
// (but "0" itself).
bool isWellFormedUIDRoot(const char* root) {
    const char* p = root;
    while (true) {
        const char* start = p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (p == start || (*start == '0' && p - start > 1)) return false;
        if (*p == 0) return true;
        if (*p != '.') return false;
        ++p;
    }
}

} // namespace

char* DicmUtils_UIDCreate(const char* root) {
    char* uid = new (std::nothrow) char[kUIDMaxLength + 1]();
    if (!uid) return nullptr;
    const bool ownRoot = root && *root && std::strcmp(root, "1.2.840.10008") != 0;
    if (ownRoot && (std::strlen(root) + kUIDUniquePart > kUIDMaxLength || !isWellFormedUIDRoot(root)))
        return uid; // refused: empty
    // The plain stamp: UIDs are kept apart by their numbers, and a burst of them must not push
    // the anonymous identifiers ahead of the clock. Without a local time the stamp is not digits:
    // a 0 takes its place.
    char stamp[17];
    currentStamp(stamp);
    if (stamp[0] < '1' || stamp[0] > '9') std::memcpy(stamp, "0", 2);
    char text[128];
    if (ownRoot)
        std::snprintf(text, sizeof text, "%s.%s.%ld", root, stamp, uniqueNumber());
    else
        std::snprintf(text, sizeof text, "1.650.%ld.%ld.%s.%ld", long(platform::random31()),
                      long(platform::random31()), stamp, uniqueNumber());
    std::memcpy(uid, text, std::min(std::strlen(text), kUIDMaxLength));
    return uid;
}

char* VUX::VUXDCM::VUXDicomLibrary::dicomUIDCreate(const char* root) {
    return DicmUtils_UIDCreate(root);
}

void DicmUtils_SecureStringCopy(char* dst, const char* src, uint32_t max) {
    if (!dst || !src) return;
    size_t n = strnlen(src, size_t(max) + 1);
    if (n > max) n = max;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

void DicmUtils_CopyDicomCurrentTime(char* dst7) {
    if (!dst7) return;
    std::tm t{};
    if (!localNow(t)) {
        std::memcpy(dst7, "000000", 7);
        return;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec);
    std::memcpy(dst7, text, 6);
    dst7[6] = 0;
}

void VUX::VUXDCM::VUXDicomLibrary::copyDicomCurrentTime(char* dst7) {
    DicmUtils_CopyDicomCurrentTime(dst7);
}

void DicmUtils_CopyDicomCurrentDate(char* dst9) {
    if (!dst9) return;
    std::tm t{};
    if (!localNow(t)) {
        std::memcpy(dst9, "19000101", 9);
        return;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::memcpy(dst9, text, 8);
    dst9[8] = 0;
}

void VUX::VUXDCM::VUXDicomLibrary::copyDicomCurrentDate(char* dst9) {
    DicmUtils_CopyDicomCurrentDate(dst9);
}

namespace {

// The current local date-time as a full DT, "YYYYMMDDhhmmss.ffffff&zzxx" (26 characters and a
// NUL): the microseconds of the system clock (none from a clock a test pinned) and the local
// offset from UTC. "19000101000000.000000+0000" when the local time cannot be had.
void currentDateTime(char* dst27) {
    std::tm t{};
    long micro = 0;
    bool have = false;
    if (DicmUtils_LocalTimeSource source = localTimeSource.load()) {
        have = source(t);
    } else {
        timespec now{};
        if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
            const std::time_t seconds = now.tv_sec;
            have = localtime_r(&seconds, &t) != nullptr;
            micro = long(now.tv_nsec / 1000);
        }
    }
    if (!have) {
        std::memcpy(dst27, "19000101000000.000000+0000", 27);
        return;
    }
    const long offset = long(t.tm_gmtoff);
    const long minutes = std::min(std::labs(offset) / 60, 99L * 60 + 59);
    char text[96];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%06ld%c%02ld%02ld",
                  std::clamp(t.tm_year + 1900, 0, 9999), t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                  t.tm_sec, std::clamp(micro, 0L, 999999L), offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    std::memcpy(dst27, text, 26);
    dst27[26] = 0;
}

// The longest start of a full DT that is a DT itself and has at most `n` characters: whole
// components only (year, month, day, hour, minute, second, one to six digits of the fraction,
// then the offset after all six). 0 when not even a year fits.
size_t dateTimeLength(size_t n) {
    static const size_t kLengths[] = {26, 21, 20, 19, 18, 17, 16, 14, 12, 10, 8, 6, 4};
    for (size_t length : kLengths)
        if (length <= n) return length;
    return 0;
}

} // namespace

// Names (and any other text) become X's; dates, times and date-times become the current ones,
// each cut to a valid value no longer than the old one, so that every value stays one of its VR
// (a date shorter than a full one, already none, becomes X's).
// Each value of a multi-valued text is anonymised on its own and the "\\" between them stays, so
// the element keeps its number of values, as a name keeps its "^" and "=". Within a two-byte
// Japanese code (after ESC $ B, ESC $ @ or ESC $ ( D, up to ESC ( ...) the bytes of "^", "=" and
// "\\" are halves of characters, not separators: they become X's like the rest.
char* DicmUtils_StringAnonymizer(char* value, const char* vr) {
    if (!value || !*value || !vr || !vr[0] || !vr[1]) return value;
    const bool time = std::strncmp(vr, "TM", 2) == 0, date = std::strncmp(vr, "DA", 2) == 0,
               dateTime = std::strncmp(vr, "DT", 2) == 0;
    const size_t length = std::strlen(value);
    std::string separators(length, 0); // 1: a "^" or "=" that stays; 2: a "\\" between values
    bool twoByte = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = value[i];
        if (c == 0x1B && i + 2 < length) {
            if (value[i + 1] == '$' && value[i + 2] != ')' && value[i + 2] != '-') twoByte = true;
            if (value[i + 1] == '(') twoByte = false;
        } else if (!twoByte) {
            separators[i] = c == '\\' ? 2 : (c == '^' || c == '=') ? 1 : 0;
        }
    }
    char* out = value; // values never grow: what is written stays within what was read
    for (size_t start = 0;;) {
        size_t end = start;
        while (end < length && separators[end] != 2)
            ++end;
        // The padding after a date or time is no part of its length.
        size_t n = end - start;
        if (time || dateTime || date)
            while (n > 0 && value[start + n - 1] == ' ')
                --n;
        if (time) {
            // The current time, as long as the value allows in whole components: "hhmmss",
            // "hhmm" or "hh" (nothing is left of a value too short for an hour).
            char now[7];
            DicmUtils_CopyDicomCurrentTime(now);
            const size_t kept = n >= 6 ? 6 : n >= 4 ? 4 : n >= 2 ? 2 : 0;
            std::memcpy(out, now, kept);
            out += kept;
        } else if (dateTime) {
            char now[27];
            currentDateTime(now);
            const size_t kept = dateTimeLength(n);
            std::memcpy(out, now, kept);
            out += kept;
        } else if (date && n >= 8) {
            char today[9];
            DicmUtils_CopyDicomCurrentDate(today);
            std::memcpy(out, today, 8);
            out += 8;
        } else {
            for (size_t i = start; i < end; ++i)
                *out++ = separators[i] == 1 ? value[i] : 'X';
        }
        if (end == length) break;
        *out++ = '\\';
        start = end + 1;
    }
    *out = 0;
    return value;
}

char* VUX::VUXDCM::VUXDicomLibrary::anonymizeString(char* value, const char* vr) {
    return DicmUtils_StringAnonymizer(value, vr);
}

// ---------------------------------------------------------------------------------------------
// Number texts

float DicmUtils_DSToNumber(const char* text) {
    if (!text || !*text) return 0;
    if (*text == ' ') ++text;
    double v = std::strtod(text, nullptr);
    if (std::isnan(v)) return 0;
    // Beyond the float range the value saturates to infinity rather than converting undefined.
    if (v > 3.4028234663852886e38) return HUGE_VALF;
    if (v < -3.4028234663852886e38) return -HUGE_VALF;
    return float(v);
}

float VUX::VUXDCM::VUXDicomLibrary::decimalStringToNumber(const char* text) {
    return DicmUtils_DSToNumber(text);
}

int32_t DicmUtils_ISToNumber(const char* text) {
    if (!text || !*text) return 0;
    if (*text == ' ' || *text == '0') ++text;
    errno = 0;
    long long v = std::strtoll(text, nullptr, 10);
    // Out of the 32-bit range: the nearest representable value, never a wrapped one.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

int32_t VUX::VUXDCM::VUXDicomLibrary::integerStringToNumber(const char* text) {
    return DicmUtils_ISToNumber(text);
}

void DicmUtils_StringDecimalToNumber(const char* text, float** values, int* count) {
    if (!text || !values || !count) return;
    *values = nullptr;
    *count = 0;
    if (*text == ' ') ++text;
    int capacity = 0;
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        double v = std::strtod(p, &end);
        if (v == HUGE_VAL) break;
        if (*count == capacity) {
            int grown = capacity ? capacity * 2 : 8;
            auto* bigger = static_cast<float*>(std::realloc(*values, size_t(grown) * sizeof(float)));
            if (!bigger) break; // keep what is parsed so far
            *values = bigger;
            capacity = grown;
        }
        (*values)[(*count)++] =
            std::isnan(v) ? 0.0f : DicmUtils_DSToNumber(std::string(p, size_t(end - p)).c_str());
        const char* sep = std::strchr(end, '\\');
        if (!sep) break;
        p = sep + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Byte swapping

void DicmUtils_OWSwap(void* data, uint32_t size) {
    if (!data || size < 2) return;
    auto* p = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i + 1 < size; i += 2)
        std::swap(p[i], p[i + 1]);
}

void DicmUtils_OFSwap(void* data, uint32_t size) {
    if (!data || size < 4) return;
    auto* p = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i + 3 < size; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}

// ---------------------------------------------------------------------------------------------
// Transfer syntaxes, directories, data-set atoms

void DicomUtils_XferSyntaxInfo(const char* uid, bool& implicitVR, bool& bigEndian) {
    implicitVR = bigEndian = false;
    if (!uid) return;
    implicitVR = std::strcmp(uid, "1.2.840.10008.1.2") == 0;
    bigEndian = std::strcmp(uid, "1.2.840.10008.1.2.2") == 0;
}

bool DicomUtils_IsFileDicomDirectory(const char* sopClassUID) {
    return sopClassUID && std::strcmp(sopClassUID, "1.2.840.10008.1.3.10") == 0;
}

QTAtom DicmUtils_AddDataSetNode(QTAtomContainer container, QTAtom parentAtom, uint16_t group, int32_t& status,
                                int16_t index) {
    if (!container) {
        status = paramErr;
        return 0;
    }
    int32_t id = DicmUtils_AtomIDForNumber(group);
    QTAtom atom = QTFindChildByID(container, parentAtom, kDicomGroupAtom, id, nullptr);
    if (atom) return atom;
    status = QTInsertChild(container, parentAtom, kDicomGroupAtom, id, index, 0, nullptr, &atom);
    if (status == atomIndexInvalidErr) // an index past the end appends
        status = QTInsertChild(container, parentAtom, kDicomGroupAtom, id, 0, 0, nullptr, &atom);
    return status == noErr ? atom : 0;
}

QTAtom DicmUtils_AddDataSetNode(Kelvo_AtomCoord& parent, uint16_t group, int32_t& status, int16_t index) {
    if (!parent.qtObjIsValid()) {
        status = paramErr;
        return 0;
    }
    return DicmUtils_AddDataSetNode(parent.container(), parent.atom(), group, status, index);
}

// ---------------------------------------------------------------------------------------------
// Stream writers

namespace {

void writeTag(uint8_t* out, bool big, uint16_t group, uint16_t element) {
    if (big) {
        platform::storeBE16(out, group);
        platform::storeBE16(out + 2, element);
    } else {
        platform::storeLE16(out, group);
        platform::storeLE16(out + 2, element);
    }
}

void write32(uint8_t* out, bool big, uint32_t v) {
    big ? platform::storeBE32(out, v) : platform::storeLE32(out, v);
}

} // namespace

void DicomUtils_WriteItemStart(FILE* file, int32_t flags, const uint32_t* length) {
    if (!file) return;
    bool big = (flags & kDicomWriteBigEndian) != 0;
    uint8_t b[8];
    writeTag(b, big, 0xFFFE, 0xE000);
    write32(b + 4, big, length ? *length : kDicomUndefinedLength);
    std::fwrite(b, 1, sizeof b, file);
}

void DicomUtils_WriteEndofDelimiter(FILE* file, int32_t flags, uint16_t element) {
    if (!file) return;
    bool big = (flags & kDicomWriteBigEndian) != 0;
    uint8_t b[8];
    writeTag(b, big, 0xFFFE, element);
    write32(b + 4, big, 0);
    std::fwrite(b, 1, sizeof b, file);
}

void DicomUtils_WriteItemsContainerStart(FILE* file, int32_t flags, const dicomNodeDescRecord& desc) {
    if (!file) return;
    bool big = (flags & kDicomWriteBigEndian) != 0;
    uint8_t b[12];
    size_t n = 0;
    writeTag(b, big, desc.group, desc.element);
    n = 4;
    if (!(flags & kDicomWriteImplicitVR)) {
        b[4] = uint8_t(desc.vr[0]);
        b[5] = uint8_t(desc.vr[1]);
        b[6] = b[7] = 0;
        n = 8;
    }
    write32(b + n, big, desc.length);
    std::fwrite(b, 1, n + 4, file);
}

int32_t DicmUtils_PublicStatus(int32_t status) {
    if (status > -2101 || status < -2199) return status;
    if (status == cannotFindAtomErr) return kKelvoNotFound;
    if (status == atomIndexInvalidErr) return kKelvoIndexOutOfRange;
    return kKelvoUnacceptedValue;
}
