/*
 * Reads and writes compound files: single files that hold many named streams, built from sectors
 * linked through a FAT. StorageOpen gives a read-only file, whose tables, directory and mini
 * stream Load brings into memory; StorageCreate gives an empty writable one. Streams below 4096
 * bytes are kept in the in-memory mini stream, larger ones go straight to sectors on disk. Each
 * open stream holds a reference on its CStorageFile, and when the last reference to a writable
 * file goes, Commit writes the mini stream, the directory, the FAT and the header. A write error
 * is remembered in m_writeError, stops the commit and is returned by the last Release.
 */
#include "Platform/Storage/Storage.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace Platform {

namespace {

// FREESECT to DIFSECT are markers stored in FAT slots in place of a next sector id. They lie far
// above real sector ids, so the range checks in Chain and ChainToEnd also reject a marker met
// where a sector was expected.
constexpr uint32_t FREESECT = 0xFFFFFFFF;
constexpr uint32_t ENDOFCHAIN = 0xFFFFFFFE;
constexpr uint32_t FATSECT = 0xFFFFFFFD;
constexpr uint32_t DIFSECT = 0xFFFFFFFC;
// Shares its value with FREESECT but belongs to directory ids: it means no child or sibling.
constexpr uint32_t NOSTREAM = 0xFFFFFFFF;

constexpr uint32_t HEADER_BYTES = 512;
constexpr uint32_t WRITE_SECTOR = 512;      // written files are version 3
// The header stores this size as the shift 6 (1 << 6 = 64) and WRITE_SECTOR as the shift 9. Commit
// writes both shifts as plain numbers, so a changed constant needs its shift changed too.
constexpr uint32_t MINI_SECTOR = 64;
constexpr uint32_t MINI_CUTOFF = 4096;      // smaller streams live in the mini stream
constexpr uint32_t ENTRY_BYTES = 128;
constexpr uint32_t HEADER_DIFAT = 109;      // FAT sector ids held by the header

constexpr uint8_t TYPE_STORAGE = 1;
constexpr uint8_t TYPE_STREAM = 2;
constexpr uint8_t TYPE_ROOT = 5;

constexpr uint8_t SIGNATURE[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Header field offsets.
enum : unsigned {
    H_MINOR = 24, H_MAJOR = 26, H_BYTE_ORDER = 28, H_SECTOR_SHIFT = 30, H_MINI_SHIFT = 32,
    H_DIR_SECTORS = 40, H_FAT_SECTORS = 44, H_FIRST_DIR = 48, H_CUTOFF = 56, H_FIRST_MINI_FAT = 60,
    H_MINI_FAT_SECTORS = 64, H_FIRST_DIFAT = 68, H_DIFAT_SECTORS = 72, H_DIFAT = 76,
};
// Directory entry field offsets.
enum : unsigned {
    E_NAME_BYTES = 64, E_TYPE = 66, E_COLOR = 67, E_LEFT = 68, E_RIGHT = 72, E_CHILD = 76,
    E_START = 116, E_SIZE = 120,
};

// These helpers build little-endian values byte by byte, so they work on unaligned buffers and do
// not depend on the byte order of the host.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Get64(const uint8_t* p) { return Get32(p) | uint64_t(Get32(p + 4)) << 32; }
void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void Put64(uint8_t* p, uint64_t v) { Put32(p, uint32_t(v)); Put32(p + 4, uint32_t(v >> 32)); }

// Maps one UTF-16 unit to upper case for name comparison. ASCII is handled without the locale,
// which is created once, on the first unit that needs it.
char16_t UpperUnit(char16_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
    // Surrogates stay as they are; the rest of the basic plane by the C.UTF-8 tables.
    static locale_t s_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    // If the locale could not be created, names outside ASCII still compare, but case-sensitively.
    if (!s_locale || (c >= 0xD800 && c <= 0xDFFF))
        return c;
    wint_t upper = towupper_l(wint_t(c), s_locale);
    // An upper-case form beyond 16 bits does not fit in one unit, so the unit is left unchanged.
    return upper <= 0xFFFF ? char16_t(upper) : c;
}

// Directory order: the shorter name comes first whatever its letters, then upper-cased units
// decide. So "b" sorts before "AA", and "Data" equals "DATA". Find uses it for equality and Commit
// for sorting, so both must keep sharing this one function.
int CompareNames(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = UpperUnit(a[i]), y = UpperUnit(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// Checks a caller's name and copies it to *out, which is left untouched on failure. Commit stores
// a name with its terminator in a 64-byte field, so STORAGE_NAME_MAX must not exceed 31 units.
bool ValidName(const char16_t* name, std::u16string* out) {
    if (!name)
        return false;
    std::u16string s(name);
    if (s.empty() || s.size() > STORAGE_NAME_MAX)
        return false;
    for (char16_t c : s)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!')
            return false;
    *out = std::move(s);
    return true;
}

// Repeats a positioned transfer (pread or pwrite) until every byte has moved; false on
// an error or an end of file.
template <typename Byte, typename Transfer>
bool TransferAt(Transfer transfer, int fd, Byte* p, size_t bytes, uint64_t offset) {
    while (bytes) {
        ssize_t n = transfer(fd, p, bytes, off_t(offset));
        // A signal may interrupt the call before any byte has moved; the same range is then tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure, since repeating it could loop forever. For a read it means the
        // file ended before the requested range did.
        if (n <= 0)
            return false;
        p += n;
        bytes -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

bool ReadAt(int fd, void* data, size_t bytes, uint64_t offset) {
    return TransferAt(pread, fd, static_cast<uint8_t*>(data), bytes, offset);
}

bool WriteAt(int fd, const void* data, size_t bytes, uint64_t offset) {
    return TransferAt(pwrite, fd, static_cast<const uint8_t*>(data), bytes, offset);
}

// The result of a failed write, sync or resize, from its errno: the causes a user can
// act on are named.
int WriteFailure() {
    // Must run directly after the failed call, before anything else can change errno.
    switch (errno) {
    case ENOSPC:
    case EDQUOT: return STORAGE_DISK_FULL;
    case EFBIG: return STORAGE_FILE_TOO_LARGE;
    default: return STORAGE_IO_ERROR;
    }
}

// One directory element in memory. Open streams keep raw pointers to it, so it must not be erased
// while writing is set or readers is above zero.
struct Entry {
    std::u16string name;
    uint8_t type = TYPE_STREAM;
    // An index into m_miniFat when size is below MINI_CUTOFF, otherwise into m_fat. An empty
    // stream keeps ENDOFCHAIN.
    uint32_t start = ENDOFCHAIN;
    // For a created stream this stays 0 until its write stream is released.
    uint64_t size = 0;
    bool writing = false;  // a write stream is open on it
    int readers = 0;
};

class CStorageFile;

// Reads through a sector list resolved when the stream was opened, so a read indexes that list and
// does not follow FAT links again.
class CReadStream final : public IStorageStream {
public:
    CReadStream(CStorageFile* storage, Entry* entry, std::vector<uint32_t> sectors, bool mini);
    void Release() override;
    uint64_t GetSize() override { return m_size; }
    int Read(void* data, uint32_t bytes, uint32_t* bytesRead) override;
    int Write(const void*, uint32_t) override { return STORAGE_ACCESS_DENIED; }

private:
    CStorageFile* m_storage;
    Entry* m_entry;
    std::vector<uint32_t> m_sectors;
    bool m_mini;
    uint64_t m_size;
    uint64_t m_position = 0;
};

// Collects bytes until the stream's size decides where it belongs: the mini stream through AddMini
// at Release, or regular sectors through WriteSectors as soon as the cutoff is reached.
class CWriteStream final : public IStorageStream {
public:
    CWriteStream(CStorageFile* storage, Entry* entry) : m_storage(storage), m_entry(entry) {}
    void Release() override;
    uint64_t GetSize() override { return m_size; }
    int Read(void*, uint32_t, uint32_t*) override { return STORAGE_ACCESS_DENIED; }
    int Write(const void* data, uint32_t bytes) override;

private:
    CStorageFile* m_storage;
    Entry* m_entry;
    std::vector<uint8_t> m_pending;  // bytes not yet in sectors: all of them below the cutoff
    uint64_t m_size = 0;
    uint32_t m_last = ENDOFCHAIN;    // last regular sector of the chain
    // The first failure sticks: later writes return it without storing anything, and Release
    // passes it on to the storage.
    int m_result = STORAGE_OK;
};

// The shared state behind all streams of one file. The file descriptor, the tables and the entries
// live until the last reference is released.
class CStorageFile final : public IStorage {
public:
    CStorageFile(int fd, bool writable) : m_fd(fd), m_writable(writable) {}

    void AddRef() { ++m_refs; }
    // Only the last release commits and reports the write result. If the storage is released while
    // streams are still open, this returns STORAGE_OK before Commit has run, and the later result
    // is dropped by the stream's Release. Release the streams first to see it.
    int Release() override {
        if (--m_refs)
            return STORAGE_OK;
        if (m_writable)
            Commit();
        int result = m_writeError;
        close(m_fd);
        delete this;
        return result;
    }

    int CreateStream(const char16_t* name, IStorageStream** stream) override;
    int OpenStream(const char16_t* name, IStorageStream** stream) override;
    int Enumerate(std::vector<StorageElement>* elements) override;

    int Load();

    // Regular sectors.
    uint64_t SectorOffset(uint32_t sector) const { return (uint64_t(sector) + 1) << m_shift; }
    uint32_t SectorSize() const { return 1u << m_shift; }
    uint32_t Allocate();
    void FreeChain(std::vector<uint32_t>& fat, std::vector<uint32_t>& freeList, uint32_t start);
    int WriteSectors(const uint8_t* data, size_t count, uint32_t* last, uint32_t* first);
    int ReadStreamBytes(const std::vector<uint32_t>& sectors, bool mini, uint64_t position, uint8_t* out,
                        uint32_t bytes);
    void AddMini(Entry* entry, const uint8_t* data, uint32_t bytes);

    int m_fd;
    bool m_writable;
    int m_refs = 1;
    // Sector size as a power of two. Created files keep 9 (512 bytes); Load sets 9 or 12 from the
    // header.
    uint32_t m_shift = 9;
    // Stays 0 in a created file, where m_fat.size() gives the number of sectors instead.
    uint64_t m_fileSectors = 0;  // sectors present in an opened file
    // Slot i holds the sector that follows sector i in its chain, or one of the markers.
    std::vector<uint32_t> m_fat;
    std::vector<uint32_t> m_miniFat;
    std::vector<uint8_t> m_mini;  // the mini stream's bytes
    // Sorted from high to low by FreeChain, so that taking from the back yields the lowest free
    // sector.
    std::vector<uint32_t> m_freeSectors, m_freeMini;
    // Held by pointer so that an Entry keeps its address while the vector grows or loses other
    // elements.
    std::vector<std::unique_ptr<Entry>> m_entries;
    // Set by a failed write stream or by Commit. Once it is set, no header is written.
    int m_writeError = STORAGE_OK;

private:
    Entry* Find(const std::u16string& name);
    int Chain(const std::vector<uint32_t>& fat, uint64_t limit, uint32_t start, uint64_t count,
              std::vector<uint32_t>* out);
    int ChainToEnd(uint32_t start, std::vector<uint32_t>* out);
    void Commit();
};

// A linear search, so it does not rely on the order in which the file's directory tree listed the
// names.
Entry* CStorageFile::Find(const std::u16string& name) {
    for (auto& e : m_entries)
        if (!CompareNames(e->name, name))
            return e.get();
    return nullptr;
}

// Follows count links from start; every sector must be below limit and appear once.
int CStorageFile::Chain(const std::vector<uint32_t>& fat, uint64_t limit, uint32_t start, uint64_t count,
                        std::vector<uint32_t>* out) {
    out->clear();
    // Checked before reserve, so a damaged size cannot ask for more memory than the table
    // justifies. A count of 0 succeeds without looking at start, which an empty stream may leave
    // at ENDOFCHAIN.
    if (count > limit || count > fat.size())
        return STORAGE_CORRUPT;
    uint32_t sector = start;
    out->reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        // A chain shorter than count ends here too, because ENDOFCHAIN is above the limit. What
        // follows the last needed sector is not checked.
        if (sector >= limit || sector >= fat.size())
            return STORAGE_CORRUPT;
        out->push_back(sector);
        sector = fat[sector];
    }
    // A sector met twice is a cycle; checked on a sorted copy so that a small stream in
    // a large file costs only its own length.
    std::vector<uint32_t> sorted(*out);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return STORAGE_CORRUPT;
    return STORAGE_OK;
}

// Follows a chain to its end marker (directory, mini FAT, mini stream).
int CStorageFile::ChainToEnd(uint32_t start, std::vector<uint32_t>* out) {
    out->clear();
    // Sized to the smaller of the file and the FAT, so one comparison guards both the sector id
    // and the m_fat lookup of the next step.
    std::vector<bool> seen(std::min<uint64_t>(m_fileSectors, m_fat.size()));
    for (uint32_t sector = start; sector != ENDOFCHAIN; sector = m_fat[sector]) {
        if (sector >= seen.size() || seen[sector])
            return STORAGE_CORRUPT;
        seen[sector] = true;
        out->push_back(sector);
    }
    return STORAGE_OK;
}

// Fills the tables, the mini stream and the entries from an opened file. The order matters: the
// FAT is needed to follow the directory chain, and the directory's root entry gives the place and
// size of the mini stream.
int CStorageFile::Load() {
    struct stat st;
    if (fstat(m_fd, &st))
        return STORAGE_IO_ERROR;
    uint64_t fileBytes = uint64_t(st.st_size);
    uint8_t header[HEADER_BYTES];
    // The signature is read on its own first, so a short foreign file is reported as not compound,
    // while a file with the right signature but a cut header is reported as damaged.
    if (fileBytes < sizeof(SIGNATURE) || !ReadAt(m_fd, header, sizeof(SIGNATURE), 0) ||
        memcmp(header, SIGNATURE, sizeof(SIGNATURE)))
        return STORAGE_NOT_COMPOUND;
    if (fileBytes < HEADER_BYTES || !ReadAt(m_fd, header, HEADER_BYTES, 0))
        return STORAGE_CORRUPT;

    uint16_t major = Get16(header + H_MAJOR);
    m_shift = Get16(header + H_SECTOR_SHIFT);
    // Version 3 goes with 512-byte sectors and version 4 with 4096. The mini sector size and the
    // cutoff must match the constants above, because the rest of the code uses those and not the
    // header's values.
    if (Get16(header + H_BYTE_ORDER) != 0xFFFE || !((major == 3 && m_shift == 9) || (major == 4 && m_shift == 12)) ||
        Get16(header + H_MINI_SHIFT) != 6 || Get32(header + H_CUTOFF) != MINI_CUTOFF)
        return STORAGE_CORRUPT;
    const uint32_t sectorSize = SectorSize();
    const uint32_t idsPerSector = sectorSize / 4;
    // A last sector cut short is counted; reading it fails.
    m_fileSectors = fileBytes <= sectorSize ? 0 : (fileBytes - sectorSize + sectorSize - 1) / sectorSize;

    // The FAT's sectors: 109 ids in the header, the rest in the DIFAT chain.
    uint32_t fatSectors = Get32(header + H_FAT_SECTORS);
    // Bounds the size of m_fat by the real size of the file before anything is allocated from a
    // header value.
    if (fatSectors > m_fileSectors)
        return STORAGE_CORRUPT;
    std::vector<uint32_t> fatIds;
    for (uint32_t i = 0; i < fatSectors && i < HEADER_DIFAT; ++i)
        fatIds.push_back(Get32(header + H_DIFAT + 4 * i));
    uint32_t difat = Get32(header + H_FIRST_DIFAT);
    uint32_t difatCount = Get32(header + H_DIFAT_SECTORS);
    std::vector<uint8_t> sector(sectorSize);
    std::vector<bool> seenDifat;
    // Runs only when the header's 109 ids are not enough. The seen bits are allocated on the first
    // pass, so smaller files do not pay for them.
    for (uint32_t n = 0; fatIds.size() < fatSectors; ++n) {
        if (n >= difatCount || difat >= m_fileSectors)
            return STORAGE_CORRUPT;
        if (seenDifat.empty())
            seenDifat.resize(m_fileSectors);
        if (seenDifat[difat])
            return STORAGE_CORRUPT;
        seenDifat[difat] = true;
        if (!ReadAt(m_fd, sector.data(), sectorSize, SectorOffset(difat)))
            return STORAGE_CORRUPT;
        // The last 4 bytes of a DIFAT sector hold the id of the next one, so a 512-byte sector
        // lists 127 FAT sectors, not 128.
        for (uint32_t i = 0; i + 1 < idsPerSector && fatIds.size() < fatSectors; ++i)
            fatIds.push_back(Get32(sector.data() + 4 * i));
        difat = Get32(sector.data() + sectorSize - 4);
    }
    m_fat.resize(size_t(fatSectors) * idsPerSector);
    for (uint32_t i = 0; i < fatSectors; ++i) {
        if (fatIds[i] >= m_fileSectors || !ReadAt(m_fd, sector.data(), sectorSize, SectorOffset(fatIds[i])))
            return STORAGE_CORRUPT;
        for (uint32_t j = 0; j < idsPerSector; ++j)
            m_fat[size_t(i) * idsPerSector + j] = Get32(sector.data() + 4 * j);
    }

    // The directory.
    std::vector<uint32_t> chain;
    if (int r = ChainToEnd(Get32(header + H_FIRST_DIR), &chain))
        return r;
    // The root entry is read next, so at least one directory sector must exist.
    if (chain.empty())
        return STORAGE_CORRUPT;
    std::vector<uint8_t> dir(chain.size() * size_t(sectorSize));
    for (size_t i = 0; i < chain.size(); ++i)
        if (!ReadAt(m_fd, dir.data() + i * sectorSize, sectorSize, SectorOffset(chain[i])))
            return STORAGE_CORRUPT;
    const uint32_t entryCount = uint32_t(dir.size() / ENTRY_BYTES);
    auto entryAt = [&](uint32_t id) { return dir.data() + size_t(id) * ENTRY_BYTES; };
    const uint8_t* root = entryAt(0);
    if (root[E_TYPE] != TYPE_ROOT)
        return STORAGE_CORRUPT;
    // Version 3 files may hold junk in a size's high half.
    auto sizeOf = [&](const uint8_t* e) { return major == 3 ? uint64_t(Get32(e + E_SIZE)) : Get64(e + E_SIZE); };

    // The mini FAT and the mini stream.
    if (int r = ChainToEnd(Get32(header + H_FIRST_MINI_FAT), &chain))
        return r;
    // Sized by the length of the chain; the sector count in the header is not consulted.
    m_miniFat.resize(chain.size() * idsPerSector);
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!ReadAt(m_fd, sector.data(), sectorSize, SectorOffset(chain[i])))
            return STORAGE_CORRUPT;
        for (uint32_t j = 0; j < idsPerSector; ++j)
            m_miniFat[i * idsPerSector + j] = Get32(sector.data() + 4 * j);
    }
    uint64_t miniBytes = sizeOf(root);
    // The mini stream is held in memory whole, so its claimed size is checked against the file
    // before the buffer grows.
    if (miniBytes > fileBytes)
        return STORAGE_CORRUPT;
    if (miniBytes) {
        if (int r = Chain(m_fat, m_fileSectors, Get32(root + E_START), (miniBytes + sectorSize - 1) / sectorSize,
                          &chain))
            return r;
        m_mini.resize(chain.size() * size_t(sectorSize));
        for (size_t i = 0; i < chain.size(); ++i)
            if (!ReadAt(m_fd, m_mini.data() + i * sectorSize, sectorSize, SectorOffset(chain[i])))
                return STORAGE_CORRUPT;
        // Whole sectors were read; the tail beyond the stated size is cut off. OpenStream derives
        // the number of usable mini sectors from this length.
        m_mini.resize(size_t(miniBytes));
    }

    // The root storage's elements, in order, by an explicit walk of the sibling tree.
    std::vector<bool> seen(entryCount);
    std::vector<uint32_t> stack;
    uint32_t node = Get32(root + E_CHILD);
    // Marks the root as visited, so a sibling link back to it is refused like any other repeated
    // node.
    seen[0] = true;
    while (node != NOSTREAM || !stack.empty()) {
        // Goes down the left links first, which yields the elements in tree order. The explicit
        // stack keeps a long one-sided tree from using up the call stack, and the seen bits stop
        // cycles.
        while (node != NOSTREAM) {
            if (node >= entryCount || seen[node])
                return STORAGE_CORRUPT;
            seen[node] = true;
            stack.push_back(node);
            node = Get32(entryAt(node) + E_LEFT);
        }
        uint32_t id = stack.back();
        stack.pop_back();
        const uint8_t* e = entryAt(id);
        uint16_t nameBytes = Get16(e + E_NAME_BYTES);
        if (nameBytes > 64 || (nameBytes & 1))
            return STORAGE_CORRUPT;
        // Other entry types are left out, but their siblings are still visited. A storage is
        // listed itself; its own children are not walked.
        if (e[E_TYPE] == TYPE_STREAM || e[E_TYPE] == TYPE_STORAGE) {
            auto entry = std::make_unique<Entry>();
            // The byte count includes the terminator, which is dropped: 10 bytes give 4
            // characters. A count of 0 gives an empty name.
            for (unsigned i = 0; i + 1 < nameBytes / 2u; ++i)
                entry->name.push_back(char16_t(Get16(e + 2 * i)));
            entry->type = e[E_TYPE];
            entry->start = Get32(e + E_START);
            entry->size = entry->type == TYPE_STREAM ? sizeOf(e) : 0;
            m_entries.push_back(std::move(entry));
        }
        node = Get32(e + E_RIGHT);
    }
    return STORAGE_OK;
}

int CStorageFile::OpenStream(const char16_t* name, IStorageStream** stream) {
    *stream = nullptr;
    std::u16string key;
    if (!ValidName(name, &key))
        return STORAGE_INVALID_NAME;
    Entry* entry = Find(key);
    if (!entry || entry->type != TYPE_STREAM)
        return STORAGE_NOT_FOUND;
    // A stream being written has no final size or chain until its write stream is released.
    if (entry->writing)
        return STORAGE_ACCESS_DENIED;
    std::vector<uint32_t> sectors;
    bool mini = entry->size < MINI_CUTOFF;
    int r;
    if (mini) {
        // The limit counts whole mini sectors in m_mini, so a chain cannot lead past the buffer
        // even if the mini FAT has more slots.
        r = Chain(m_miniFat, m_mini.size() / MINI_SECTOR, entry->start, (entry->size + MINI_SECTOR - 1) / MINI_SECTOR,
                  &sectors);
    } else {
        // A created file can be read back before it is committed; its sectors are counted by the
        // FAT, since m_fileSectors is set only by Load.
        uint64_t limit = m_writable ? m_fat.size() : m_fileSectors;
        r = Chain(m_fat, limit, entry->start, (entry->size + SectorSize() - 1) / SectorSize(), &sectors);
    }
    if (r)
        return r;
    ++entry->readers;
    *stream = new CReadStream(this, entry, std::move(sectors), mini);
    return STORAGE_OK;
}

int CStorageFile::CreateStream(const char16_t* name, IStorageStream** stream) {
    *stream = nullptr;
    if (!m_writable)
        return STORAGE_ACCESS_DENIED;
    std::u16string key;
    if (!ValidName(name, &key))
        return STORAGE_INVALID_NAME;
    if (Entry* old = Find(key)) {
        // Replacing a stream in use would leave its open streams with a dangling Entry and hand
        // their sectors to new data.
        if (old->writing || old->readers)
            return STORAGE_ACCESS_DENIED;
        // The size tells which table the old chain belongs to, by the same cutoff used when it was
        // written.
        if (old->size < MINI_CUTOFF)
            FreeChain(m_miniFat, m_freeMini, old->start);
        else
            FreeChain(m_fat, m_freeSectors, old->start);
        m_entries.erase(std::find_if(m_entries.begin(), m_entries.end(), [&](auto& e) { return e.get() == old; }));
    }
    auto entry = std::make_unique<Entry>();
    entry->name = std::move(key);
    entry->writing = true;
    *stream = new CWriteStream(this, entry.get());
    // The entry is listed at once, so a second CreateStream of the same name finds it and is
    // refused until this stream is released.
    m_entries.push_back(std::move(entry));
    AddRef();
    return STORAGE_OK;
}

int CStorageFile::Enumerate(std::vector<StorageElement>* elements) {
    elements->clear();
    for (auto& e : m_entries)
        elements->push_back({e->name, e->size, e->type == TYPE_STREAM});
    return STORAGE_OK;
}

// Returns a sector already marked as the end of a chain; the caller links it to its predecessor. A
// new sector is just a new FAT slot, and the file itself grows when the sector is written.
uint32_t CStorageFile::Allocate() {
    if (!m_freeSectors.empty()) {
        uint32_t s = m_freeSectors.back();
        m_freeSectors.pop_back();
        m_fat[s] = ENDOFCHAIN;
        return s;
    }
    m_fat.push_back(ENDOFCHAIN);
    return uint32_t(m_fat.size() - 1);
}

// Serves both tables: m_fat with m_freeSectors, m_miniFat with m_freeMini. An empty stream starts
// at ENDOFCHAIN, which is outside the table, so nothing is freed.
void CStorageFile::FreeChain(std::vector<uint32_t>& fat, std::vector<uint32_t>& freeList, uint32_t start) {
    // Chains of this file were built here, so they end properly.
    for (uint32_t s = start; s < fat.size() && fat[s] != FREESECT;) {
        uint32_t next = fat[s];
        fat[s] = FREESECT;
        freeList.push_back(s);
        s = next;
    }
    // Hand out low sectors first.
    std::sort(freeList.begin(), freeList.end(), std::greater<uint32_t>());
}

// Writes count whole sectors after *last (ENDOFCHAIN: a new chain, whose start goes to
// *first), one system call per run of adjacent sectors.
int CStorageFile::WriteSectors(const uint8_t* data, size_t count, uint32_t* last, uint32_t* first) {
    size_t i = 0;
    while (i < count) {
        uint32_t runStart = Allocate();
        size_t run = 1;
        if (*last == ENDOFCHAIN)
            *first = runStart;
        else
            m_fat[*last] = runStart;
        *last = runStart;
        // Extends the run only while the next sector must come from the end of the file. With 10
        // sectors and no free ones, three sectors become 10, 11 and 12 in one write. With sector 4
        // free, the first goes to 4 alone, since 5 is not the end, and a new run starts at 10.
        while (i + run < count && m_freeSectors.empty() && *last + 1 == m_fat.size()) {
            uint32_t s = Allocate();
            m_fat[*last] = s;
            *last = s;
            ++run;
        }
        if (!WriteAt(m_fd, data + i * WRITE_SECTOR, run * WRITE_SECTOR, SectorOffset(runStart)))
            return WriteFailure();
        i += run;
    }
    return STORAGE_OK;
}

// Copies a finished small stream into the mini stream and links its mini sectors. For 100 bytes it
// takes two: the second holds 36 bytes and 28 zeros. With 0 bytes the loop is skipped and start
// stays ENDOFCHAIN.
void CStorageFile::AddMini(Entry* entry, const uint8_t* data, uint32_t bytes) {
    uint32_t last = ENDOFCHAIN;
    for (uint32_t offset = 0; offset < bytes; offset += MINI_SECTOR) {
        uint32_t s;
        if (!m_freeMini.empty()) {
            s = m_freeMini.back();
            m_freeMini.pop_back();
        } else {
            s = uint32_t(m_miniFat.size());
            m_miniFat.push_back(ENDOFCHAIN);
            // m_mini and m_miniFat grow together, so slot s of the table always describes bytes s
            // * 64 onwards. The resize may move the buffer, which is why the target pointer is
            // taken afterwards.
            m_mini.resize(m_mini.size() + MINI_SECTOR);
        }
        m_miniFat[s] = ENDOFCHAIN;
        if (last == ENDOFCHAIN)
            entry->start = s;
        else
            m_miniFat[last] = s;
        last = s;
        uint8_t* to = m_mini.data() + size_t(s) * MINI_SECTOR;
        uint32_t n = std::min(MINI_SECTOR, bytes - offset);
        memcpy(to, data + offset, n);
        memset(to + n, 0, MINI_SECTOR - n);
    }
}

// Copies bytes from position onwards. The caller must keep the range within the sector list, as
// Read does by clamping to the stream size; the index is not checked here.
int CStorageFile::ReadStreamBytes(const std::vector<uint32_t>& sectors, bool mini, uint64_t position, uint8_t* out,
                                  uint32_t bytes) {
    const uint32_t unit = mini ? MINI_SECTOR : SectorSize();
    while (bytes) {
        size_t index = size_t(position / unit);
        uint32_t within = uint32_t(position % unit);
        // Take as many adjacent sectors as possible in one read.
        uint64_t take = std::min<uint64_t>(bytes, unit - within);
        size_t next = index + 1;
        // With 512-byte sectors, position 100 and 1000 bytes, take grows from 412 to 924 and then
        // to 1000 if the three sectors are adjacent, so a single read does it. Mini sectors are
        // copied one by one from memory.
        while (!mini && take < bytes && next < sectors.size() && sectors[next] == sectors[next - 1] + 1) {
            take = std::min<uint64_t>(bytes, take + unit);
            ++next;
        }
        if (mini) {
            memcpy(out, m_mini.data() + size_t(sectors[index]) * MINI_SECTOR + within, size_t(take));
        } else if (!ReadAt(m_fd, out, size_t(take), SectorOffset(sectors[index]) + within)) {
            return STORAGE_CORRUPT;
        }
        out += take;
        position += take;
        bytes -= uint32_t(take);
    }
    return STORAGE_OK;
}

// The directory as a tree balanced by construction: the middle name of each range is
// its subtree's root. Every level but the last is full, so colouring the last level
// red (when it is not full) keeps the red-black rules.
struct TreeBuilder {
    std::vector<uint32_t> left, right;
    std::vector<uint8_t> depth;
    uint8_t maxDepth = 0;
    uint32_t Build(const std::vector<uint32_t>& ids, size_t lo, size_t hi, uint8_t d) {
        if (lo >= hi)
            return NOSTREAM;
        // Five streams, ids 1 to 5, give root 3 with children 2 and 5, and below them 1 and 4.
        // Those two form the last level and are coloured red.
        size_t mid = lo + (hi - lo) / 2;
        uint32_t id = ids[mid];
        depth[id] = d;
        maxDepth = std::max(maxDepth, d);
        left[id] = Build(ids, lo, mid, uint8_t(d + 1));
        right[id] = Build(ids, mid + 1, hi, uint8_t(d + 1));
        return id;
    }
};

// Writes everything that was kept in memory. It runs once, from the last Release, when no stream
// is open any more, and it may therefore change m_fat freely.
void CStorageFile::Commit() {
    // After a failed stream write the file stays without a header, so opening it later reports
    // that it is not a compound file.
    if (m_writeError)
        return;
    const uint32_t ids = WRITE_SECTOR / 4;
    // Directory ids: 0 is the root, then the streams in name order.
    std::vector<Entry*> streams;
    for (auto& e : m_entries)
        streams.push_back(e.get());
    // Build needs its ids in sorted order. Names are unique under this comparison, because
    // CreateStream replaces a match.
    std::sort(streams.begin(), streams.end(), [](Entry* a, Entry* b) { return CompareNames(a->name, b->name) < 0; });
    const uint32_t entryCount = uint32_t(streams.size() + 1);
    std::vector<uint32_t> order(streams.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i + 1;
    TreeBuilder tree;
    tree.left.assign(entryCount, NOSTREAM);
    tree.right.assign(entryCount, NOSTREAM);
    tree.depth.assign(entryCount, 0);
    uint32_t top = tree.Build(order, 0, order.size(), 0);
    // With 3 streams entryCount is 4, a power of two: the last level is full and every node can be
    // black.
    bool lastLevelFull = (entryCount & (entryCount - 1)) == 0;  // 2^k - 1 streams

    // Structures after the data: mini stream, mini FAT, directory.
    auto place = [&](const uint8_t* data, size_t bytes, uint32_t* first) {
        std::vector<uint8_t> padded(data, data + bytes);
        padded.resize((bytes + WRITE_SECTOR - 1) / WRITE_SECTOR * WRITE_SECTOR);
        uint32_t last = ENDOFCHAIN;
        *first = ENDOFCHAIN;
        // Goes through WriteSectors, so these structures may fill sectors freed earlier, and their
        // chains are recorded in m_fat. Empty data takes no sector and leaves *first at
        // ENDOFCHAIN.
        if (int r = padded.empty() ? STORAGE_OK : WriteSectors(padded.data(), padded.size() / WRITE_SECTOR, &last, first))
            m_writeError = r;
    };
    uint32_t miniStart, miniFatStart, dirStart;
    place(m_mini.data(), m_mini.size(), &miniStart);
    std::vector<uint8_t> miniFat(m_miniFat.size() * 4);
    for (size_t i = 0; i < m_miniFat.size(); ++i)
        Put32(miniFat.data() + 4 * i, m_miniFat[i]);
    place(miniFat.data(), miniFat.size(), &miniFatStart);

    // Rounded up to whole sectors of 4 entries: 5 entries take 8 slots, 1024 bytes. Spare slots
    // keep type 0 and carry no links.
    std::vector<uint8_t> dir((entryCount + 3) / 4 * 4 * ENTRY_BYTES);
    for (uint32_t id = 0; id < dir.size() / ENTRY_BYTES; ++id) {
        uint8_t* e = dir.data() + size_t(id) * ENTRY_BYTES;
        Put32(e + E_LEFT, NOSTREAM);
        Put32(e + E_RIGHT, NOSTREAM);
        Put32(e + E_CHILD, NOSTREAM);
        if (id >= entryCount)
            continue;
        // The two choices have different types, so the result is a temporary string; binding it to
        // the reference keeps it alive for this pass. The terminator after the name comes from the
        // zeroed buffer.
        const std::u16string& name = id ? streams[id - 1]->name : u"Root Entry";
        for (size_t i = 0; i < name.size(); ++i)
            Put16(e + 2 * i, uint16_t(name[i]));
        Put16(e + E_NAME_BYTES, uint16_t((name.size() + 1) * 2));
        if (id == 0) {
            e[E_TYPE] = TYPE_ROOT;
            e[E_COLOR] = 1;
            Put32(e + E_CHILD, top);
            // The mini stream has to be placed before the directory is built, because its first
            // sector is stored here.
            Put32(e + E_START, miniStart);
            Put64(e + E_SIZE, m_mini.size());
        } else {
            const Entry* s = streams[id - 1];
            e[E_TYPE] = TYPE_STREAM;
            e[E_COLOR] = (tree.depth[id] == tree.maxDepth && tree.maxDepth && !lastLevelFull) ? 0 : 1;
            Put32(e + E_LEFT, tree.left[id]);
            Put32(e + E_RIGHT, tree.right[id]);
            Put32(e + E_START, s->size ? s->start : ENDOFCHAIN);
            Put64(e + E_SIZE, s->size);
        }
    }
    place(dir.data(), dir.size(), &dirStart);

    // FAT and DIFAT sectors go at the end; they count themselves.
    uint64_t dataSectors = m_fat.size();
    uint64_t fatSectors = 0, difatSectors = 0;
    // Repeats until the counts cover themselves. With 128 data sectors the first pass asks for 1
    // FAT sector, but 129 sectors need 2, and 130 still fit in 2. The counts never shrink between
    // passes, so the loop ends.
    for (;;) {
        uint64_t need = (dataSectors + fatSectors + difatSectors + ids - 1) / ids;
        // Only FAT sectors beyond the header's 109 need a DIFAT sector, at 127 ids each: 110 to
        // 236 need one, 237 need two.
        uint64_t needDifat = need > HEADER_DIFAT ? (need - HEADER_DIFAT + ids - 2) / (ids - 1) : 0;
        if (need == fatSectors && needDifat == difatSectors)
            break;
        fatSectors = std::max(fatSectors, need);
        difatSectors = std::max(difatSectors, needDifat);
    }
    const uint64_t totalSectors = dataSectors + fatSectors + difatSectors;
    std::vector<uint32_t> fatIds, difatIds;
    for (uint64_t i = 0; i < fatSectors; ++i) {
        fatIds.push_back(uint32_t(m_fat.size()));
        m_fat.push_back(FATSECT);
    }
    for (uint64_t i = 0; i < difatSectors; ++i) {
        difatIds.push_back(uint32_t(m_fat.size()));
        m_fat.push_back(DIFSECT);
    }
    // Fills the rest of the last FAT sector, so that slots for sectors beyond the end of the file
    // read as free.
    m_fat.resize(fatSectors * ids, FREESECT);
    std::vector<uint8_t> block(WRITE_SECTOR);
    for (uint64_t i = 0; i < fatSectors && !m_writeError; ++i) {
        for (uint32_t j = 0; j < ids; ++j)
            Put32(block.data() + 4 * j, m_fat[i * ids + j]);
        if (!WriteAt(m_fd, block.data(), WRITE_SECTOR, SectorOffset(fatIds[i])))
            m_writeError = WriteFailure();
    }
    for (uint64_t i = 0; i < difatSectors && !m_writeError; ++i) {
        std::fill(block.begin(), block.end(), 0xFF);
        for (uint32_t j = 0; j + 1 < ids; ++j) {
            // Continues where the header's list stops: the first DIFAT sector starts at
            // fatIds[109], the second at fatIds[236].
            uint64_t k = HEADER_DIFAT + i * (ids - 1) + j;
            if (k < fatIds.size())
                Put32(block.data() + 4 * j, fatIds[k]);
        }
        Put32(block.data() + WRITE_SECTOR - 4, i + 1 < difatSectors ? difatIds[i + 1] : ENDOFCHAIN);
        if (!WriteAt(m_fd, block.data(), WRITE_SECTOR, SectorOffset(difatIds[i])))
            m_writeError = WriteFailure();
    }

    // Fields not set below stay zero, among them the directory sector count, which version 3 files
    // do not use.
    uint8_t header[HEADER_BYTES] = {};
    memcpy(header, SIGNATURE, sizeof(SIGNATURE));
    Put16(header + H_MINOR, 0x3E);
    Put16(header + H_MAJOR, 3);
    Put16(header + H_BYTE_ORDER, 0xFFFE);
    Put16(header + H_SECTOR_SHIFT, 9);
    Put16(header + H_MINI_SHIFT, 6);
    Put32(header + H_FAT_SECTORS, uint32_t(fatSectors));
    Put32(header + H_FIRST_DIR, dirStart);
    Put32(header + H_CUTOFF, MINI_CUTOFF);
    Put32(header + H_FIRST_MINI_FAT, miniFatStart);
    Put32(header + H_MINI_FAT_SECTORS, uint32_t((miniFat.size() + WRITE_SECTOR - 1) / WRITE_SECTOR));
    Put32(header + H_FIRST_DIFAT, difatSectors ? difatIds[0] : ENDOFCHAIN);
    Put32(header + H_DIFAT_SECTORS, uint32_t(difatSectors));
    for (uint32_t i = 0; i < HEADER_DIFAT; ++i)
        Put32(header + H_DIFAT + 4 * i, i < fatIds.size() ? fatIds[i] : FREESECT);
    // The header comes last and only if all else was written, so an incomplete file lacks the
    // signature. The extra sector in the length is the header itself. The sync lets delayed write
    // errors still reach the result of Release.
    if (!m_writeError && (!WriteAt(m_fd, header, HEADER_BYTES, 0) ||
                          ftruncate(m_fd, off_t((totalSectors + 1) * WRITE_SECTOR)) ||
                          fsync(m_fd)))
        m_writeError = WriteFailure();
}

CReadStream::CReadStream(CStorageFile* storage, Entry* entry, std::vector<uint32_t> sectors, bool mini)
    : m_storage(storage), m_entry(entry), m_sectors(std::move(sectors)), m_mini(mini), m_size(entry->size) {
    storage->AddRef();
}

// The storage pointer is saved before the object is deleted. Releasing it must come last, as it
// may delete the storage together with the entry used above.
void CReadStream::Release() {
    --m_entry->readers;
    CStorageFile* storage = m_storage;
    delete this;
    storage->Release();
}

int CReadStream::Read(void* data, uint32_t bytes, uint32_t* bytesRead) {
    // At the end of the stream this gives 0, and Read succeeds with no bytes. On a failure the
    // position does not move.
    uint32_t n = uint32_t(std::min<uint64_t>(bytes, m_size - m_position));
    *bytesRead = 0;
    if (int r = m_storage->ReadStreamBytes(m_sectors, m_mini, m_position, static_cast<uint8_t*>(data), n))
        return r;
    m_position += n;
    *bytesRead = n;
    return STORAGE_OK;
}

int CWriteStream::Write(const void* data, uint32_t bytes) {
    if (m_result)
        return m_result;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_pending.insert(m_pending.end(), p, p + bytes);
    m_size += bytes;
    // Writing 4000 bytes and then 200 crosses the cutoff: 8 sectors (4096 bytes) go out at once
    // and 104 bytes stay pending. From then on less than one sector remains after each write.
    if (m_size >= MINI_CUTOFF) {
        size_t whole = m_pending.size() / WRITE_SECTOR;
        if (whole) {
            m_result = m_storage->WriteSectors(m_pending.data(), whole, &m_last, &m_entry->start);
            m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(whole * WRITE_SECTOR));
        }
    }
    return m_result;
}

// Finishes the stream: only now does its entry get a size and become available to OpenStream.
void CWriteStream::Release() {
    if (m_size < MINI_CUTOFF) {
        m_storage->AddMini(m_entry, m_pending.data(), uint32_t(m_size));
    } else if (!m_pending.empty() && !m_result) {
        // Pads the tail with zeros to a full sector; the entry's size still gives the true length.
        m_pending.resize(WRITE_SECTOR);
        m_result = m_storage->WriteSectors(m_pending.data(), 1, &m_last, &m_entry->start);
    }
    if (m_result)
        m_storage->m_writeError = m_result;
    m_entry->size = m_size;
    m_entry->writing = false;
    CStorageFile* storage = m_storage;
    delete this;
    storage->Release();
}

int OpenFile(const char* systemPath, bool create, IStorage** storage) {
    *storage = nullptr;
    // Without waiting: a FIFO that nobody writes would hold the open, deaf to a quit
    // signal. What is not a file is refused below.
    int fd = open(systemPath, (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == ENOENT ? STORAGE_NOT_FOUND : errno == EACCES ? STORAGE_ACCESS_DENIED : STORAGE_IO_ERROR;
    // The flag was wanted only for the open itself; later reads and writes use normal blocking
    // mode.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct stat st;
    // Checked before the lock and the truncation, so a device, directory or pipe is not altered.
    if (fstat(fd, &st) || !S_ISREG(st.st_mode)) {
        close(fd);
        return STORAGE_NOT_COMPOUND;
    }
    // Several readers may share a file, while a writer needs it alone. The lock is not waited for
    // and is held until the descriptor is closed.
    if (flock(fd, (create ? LOCK_EX : LOCK_SH) | LOCK_NB)) {
        close(fd);
        return STORAGE_LOCKED;
    }
    // Emptied only once the lock is held. Truncating as part of the open would wipe a file that
    // another process is still using.
    if (create && ftruncate(fd, 0)) {
        close(fd);
        return STORAGE_IO_ERROR;
    }
    // From here on the object owns the descriptor, and the error path closes it through Release.
    auto* file = new CStorageFile(fd, create);
    if (!create) {
        if (int r = file->Load()) {
            // Drops the only reference. The file is not writable, so nothing is committed to it.
            file->Release();
            return r;
        }
    }
    *storage = file;
    return STORAGE_OK;
}

}  // namespace

// Returns string literals, which the caller must not free; an unlisted code gets a general text.
const char* StorageResultText(int result) {
    switch (result) {
    case STORAGE_OK: return "no error";
    case STORAGE_NOT_FOUND: return "not found";
    case STORAGE_ACCESS_DENIED: return "access denied";
    case STORAGE_LOCKED: return "locked by another process";
    case STORAGE_INVALID_NAME: return "invalid name";
    case STORAGE_NOT_COMPOUND: return "not a compound file";
    case STORAGE_CORRUPT: return "damaged compound file";
    case STORAGE_IO_ERROR: return "input/output error";
    case STORAGE_DISK_FULL: return "No space left on device";
    case STORAGE_FILE_TOO_LARGE: return "File too large";
    default: return "unknown error";
    }
}

int StorageCreate(const char* systemPath, IStorage** storage) { return OpenFile(systemPath, true, storage); }

int StorageOpen(const char* systemPath, IStorage** storage) { return OpenFile(systemPath, false, storage); }

// Lets callers apply the directory's own order. Both arguments must be terminated strings and not
// null, because each is converted to a std::u16string.
int StorageCompareNames(const char16_t* a, const char16_t* b) { return CompareNames(a, b); }

}  // namespace Platform
