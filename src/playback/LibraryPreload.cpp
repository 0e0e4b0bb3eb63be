#include "playback/LibraryPreload.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cstddef>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

namespace kestrelune::playback {

namespace {

#if __ELF_NATIVE_CLASS == 64
constexpr unsigned char nativeClass = ELFCLASS64;
#else
constexpr unsigned char nativeClass = ELFCLASS32;
#endif

// What the dynamic section of a shared library says about the libraries it needs.
struct Needs {
    QList<QByteArray> libraries;
    // Its own folders to look in (run path, or the older search path), as written.
    QList<QByteArray> folders;
};

// Reads a shared library's dynamic section from its file, every offset checked against the file's size;
// nothing for a file that is not a shared library of this machine's class.
class DynamicSectionReader {
public:
    explicit DynamicSectionReader(const QByteArray &path)
        : m_file(QString::fromLocal8Bit(path))
    {
        if (m_file.open(QIODevice::ReadOnly)) {
            m_size = quint64(m_file.size());
            m_data = m_file.map(0, qint64(m_size));
        }
    }

    ~DynamicSectionReader()
    {
        if (m_data != nullptr) {
            m_file.unmap(m_data);
        }
    }

    DynamicSectionReader(const DynamicSectionReader &) = delete;
    DynamicSectionReader &operator=(const DynamicSectionReader &) = delete;

    // Whether the loader could open it here: the 32-bit library of a folder it also looks in is not.
    [[nodiscard]] bool isNative() const
    {
        ElfW(Ehdr) header {};
        return read(0, header) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0
            && header.e_ident[EI_CLASS] == nativeClass && header.e_phentsize == sizeof(ElfW(Phdr));
    }

    [[nodiscard]] Needs needs() const
    {
        ElfW(Ehdr) header {};
        if (!isNative() || !read(0, header)) {
            return {};
        }
        std::vector<ElfW(Phdr)> segments(header.e_phnum);
        for (std::size_t index = 0; index < segments.size(); ++index) {
            if (!read(header.e_phoff + index * sizeof(ElfW(Phdr)), segments[index])) {
                return {};
            }
        }
        std::vector<ElfW(Dyn)> entries;
        for (const ElfW(Phdr) & segment : segments) {
            if (segment.p_type != PT_DYNAMIC) {
                continue;
            }
            for (quint64 at = segment.p_offset; at + sizeof(ElfW(Dyn)) <= segment.p_offset + segment.p_filesz;
                 at += sizeof(ElfW(Dyn))) {
                ElfW(Dyn) entry {};
                if (!read(at, entry) || entry.d_tag == DT_NULL) {
                    break;
                }
                entries.push_back(entry);
            }
        }
        // The string table is named by its address once loaded: its place in the file is found through
        // the loaded segment that holds it.
        std::optional<quint64> strings;
        for (const ElfW(Dyn) & entry : entries) {
            if (entry.d_tag == DT_STRTAB) {
                for (const ElfW(Phdr) & segment : segments) {
                    if (segment.p_type == PT_LOAD && entry.d_un.d_ptr >= segment.p_vaddr
                        && entry.d_un.d_ptr < segment.p_vaddr + segment.p_filesz) {
                        strings = entry.d_un.d_ptr - segment.p_vaddr + segment.p_offset;
                    }
                }
            }
        }
        if (!strings) {
            return {};
        }
        Needs needs;
        QList<QByteArray> olderFolders;
        for (const ElfW(Dyn) & entry : entries) {
            const QByteArray text = string(*strings + entry.d_un.d_val);
            if (text.isEmpty()) {
                continue;
            }
            if (entry.d_tag == DT_NEEDED) {
                needs.libraries.append(text);
            } else if (entry.d_tag == DT_RUNPATH) {
                needs.folders.append(text.split(':'));
            } else if (entry.d_tag == DT_RPATH) {
                olderFolders.append(text.split(':'));
            }
        }
        // The loader reads the older search path only of a library without a run path.
        if (needs.folders.isEmpty()) {
            needs.folders = olderFolders;
        }
        return needs;
    }

private:
    template <typename Record> [[nodiscard]] bool read(quint64 offset, Record &record) const
    {
        if (m_data == nullptr || offset > m_size || sizeof(Record) > m_size - offset) {
            return false;
        }
        std::memcpy(&record, m_data + offset, sizeof(Record));
        return true;
    }

    [[nodiscard]] QByteArray string(quint64 offset) const
    {
        if (m_data == nullptr || offset >= m_size) {
            return {};
        }
        const char *start = reinterpret_cast<const char *>(m_data + offset);
        const std::size_t length = qstrnlen(start, std::size_t(m_size - offset));
        return offset + length < m_size ? QByteArray(start, qsizetype(length)) : QByteArray();
    }

    QFile m_file;
    quint64 m_size = 0;
    uchar *m_data = nullptr;
};

// The folders the loader looks in for a library that names none of its own: those of the library path
// and its default ones.
QList<QByteArray> loaderFolders()
{
    QList<QByteArray> folders;
    void *program = dlopen(nullptr, RTLD_LAZY);
    if (program == nullptr) {
        return folders;
    }
    Dl_serinfo size {};
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<std::max_align_t> storage(
            (size.dls_size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
        auto *information = reinterpret_cast<Dl_serinfo *>(storage.data());
        std::memcpy(information, &size, sizeof(Dl_serinfo));
        if (dlinfo(program, RTLD_DI_SERINFO, information) == 0) {
            for (unsigned int index = 0; index < information->dls_cnt; ++index) {
                folders.append(QByteArray(information->dls_serpath[index].dls_name));
            }
        }
    }
    dlclose(program);
    return folders;
}

[[nodiscard]] bool isOpen(const QByteArray &name)
{
    void *handle = dlopen(name.constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

class DeepestFirst {
public:
    bool open(const QByteArray &path)
    {
        const Needs needs = DynamicSectionReader(path).needs();
        const QByteArray origin = path.left(path.lastIndexOf('/'));
        for (const QByteArray &library : needs.libraries) {
            if (m_seen.contains(library) || library.contains('/') || isOpen(library)) {
                continue;
            }
            m_seen.insert(library);
            if (const std::optional<QByteArray> found = find(library, needs.folders, origin)) {
                static_cast<void>(open(*found));
            }
        }
        // Kept open for as long as the process runs: whatever needs it finds it there.
        return dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL) != nullptr;
    }

    bool openByName(const QByteArray &library)
    {
        if (isOpen(library)) {
            return true;
        }
        const std::optional<QByteArray> found = find(library, {}, {});
        return found && open(*found);
    }

private:
    [[nodiscard]] std::optional<QByteArray> find(
        const QByteArray &library, const QList<QByteArray> &ownFolders, const QByteArray &origin)
    {
        if (!m_loaderFolders) {
            m_loaderFolders = loaderFolders();
        }
        // The loader also looks in the folders its cache lists, which this does not read: a library found
        // in two different places might not be the one the loader would take, and is left to it.
        std::optional<QString> found;
        for (const QList<QByteArray> *folders : { &ownFolders, &std::as_const(*m_loaderFolders) }) {
            for (QByteArray folder : *folders) {
                folder.replace("${ORIGIN}", origin).replace("$ORIGIN", origin);
                // Other substitutions of the loader are left to it.
                if (folder.isEmpty() || folder.contains('$')) {
                    continue;
                }
                const QByteArray candidate = folder + '/' + library;
                if (!DynamicSectionReader(candidate).isNative()) {
                    continue;
                }
                const QString file = QFileInfo(QString::fromLocal8Bit(candidate)).canonicalFilePath();
                if (found && *found != file) {
                    return std::nullopt;
                }
                found = file;
            }
        }
        if (!found) {
            return std::nullopt;
        }
        return found->toLocal8Bit();
    }

    std::set<QByteArray> m_seen;
    std::optional<QList<QByteArray>> m_loaderFolders;
};

} // namespace

bool openDeepestFirst(const QByteArray &library)
{
    if (library.contains('/')) {
        return DeepestFirst().open(library);
    }
    return DeepestFirst().openByName(library);
}

} // namespace kestrelune::playback
