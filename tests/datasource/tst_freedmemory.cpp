#include <FreedMemory.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr std::size_t kPages = 64;

// The kB of the mapping at addr that are resident in this process, from
// /proc/self/smaps; -1 when it is not found.
long residentKb(const void *addr)
{
    std::FILE *smaps = std::fopen("/proc/self/smaps", "re");
    if (!smaps)
        return -1;
    const auto at = reinterpret_cast<std::uintptr_t>(addr);
    bool inside = false;
    long kb = -1;
    char line[4096 + 256];
    while (kb < 0 && std::fgets(line, sizeof line, smaps)) {
        unsigned long long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%llx-%llx %4s", &start, &end, perms) == 3)
            inside = at >= start && at < end;
        else if (inside && std::sscanf(line, "Rss: %ld kB", &kb) != 1)
            kb = -1;
    }
    std::fclose(smaps);
    return kb;
}

// Lowers CAP_FOWNER and CAP_DAC_OVERRIDE in this thread's effective set while
// it lives: root then may not write another user's read-only file, as no
// ordinary user may.
class AsAnotherUser {
public:
    AsAnotherUser()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        m_ok = ::syscall(SYS_capget, &header, m_saved) == 0;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        for (const int cap : {CAP_FOWNER, CAP_DAC_OVERRIDE})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        m_ok = m_ok && ::syscall(SYS_capset, &header, lowered) == 0;
    }
    ~AsAnotherUser()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (m_ok)
            ::syscall(SYS_capset, &header, m_saved);
    }
    bool ok() const { return m_ok; }

private:
    __user_cap_data_struct m_saved[2] = {};
    bool m_ok = false;
};

} // namespace

// Giving back the pages of files a closed window used (pageOutFiles): only
// pages the process can read in again unchanged leave it, for any user.
class tst_FreedMemory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void filePagesLeave_data();
    void filePagesLeave();
};

void tst_FreedMemory::filePagesLeave_data()
{
    QTest::addColumn<bool>("othersFile");   // owned by another user, not writable by this one
    QTest::addColumn<bool>("relocated");    // written before it was made read-only, as relocated data is
    QTest::addColumn<bool>("asked");        // its path is among those given
    QTest::addColumn<bool>("released");

    QTest::newRow("read-only file pages") << false << false << true << true;
    QTest::newRow("another user's library") << true << false << true << true;
    QTest::newRow("changed pages stay") << false << true << true << false;
    QTest::newRow("a file not asked for stays") << false << false << false << false;
}

void tst_FreedMemory::filePagesLeave()
{
    QFETCH(bool, othersFile);
    QFETCH(bool, relocated);
    QFETCH(bool, asked);
    QFETCH(bool, released);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("libViewsOnly.so"));
    const long page = ::sysconf(_SC_PAGESIZE);
    QByteArray content(int(kPages * page), Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char('a' + i % 26);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    if (othersFile) {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root; an ordinary user's run covers this row by itself");
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
    }

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const std::size_t length = kPages * std::size_t(page);
    auto *map = static_cast<char *>(
        ::mmap(nullptr, length, relocated ? PROT_READ | PROT_WRITE : PROT_READ, MAP_PRIVATE, fd, 0));
    ::close(fd);
    QVERIFY(map != MAP_FAILED);
    if (relocated) {
        std::memset(map, 'R', length);
        QVERIFY(::mprotect(map, length, PROT_READ) == 0);
    }
    const QByteArray expected = relocated ? QByteArray(int(length), 'R') : content;
    long sum = 0;
    for (std::size_t i = 0; i < length; i += std::size_t(page))
        sum += map[i];  // every page resident
    QVERIFY(sum > 0);
    const long before = residentKb(map);
    QCOMPARE(before, long(length / 1024));

    {
        AsAnotherUser user;
        QVERIFY(!othersFile || user.ok());
        const std::string_view paths[] = {asked ? "/libViewsOnly.so" : "/libSomethingElse.so"};
        QCOMPARE(FreedMemory::pageOutFiles(paths), released);
    }

    QCOMPARE(residentKb(map), released ? 0L : before);
    // Whatever left can be read again, and reads as before.
    QVERIFY(std::memcmp(map, expected.constData(), length) == 0);
    ::munmap(map, length);
}

QTEST_GUILESS_MAIN(tst_FreedMemory)
#include "tst_freedmemory.moc"
