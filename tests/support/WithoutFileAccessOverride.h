#pragma once

#include <QProcess>
#include <QTest>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// While it lives, the calling thread has no CAP_DAC_OVERRIDE and no
// CAP_DAC_READ_SEARCH in its effective set: a file's mode then means to a
// test run as root what it means to any user, so permission cases run in CI
// too. Only the effective set changes; the permitted set keeps both, so they
// come back when the object goes. Linux keeps capabilities per thread: reads
// made on other threads keep root's powers. For a user without these
// capabilities it changes nothing.
class WithoutFileAccessOverride {
public:
    WithoutFileAccessOverride()
    {
        m_ok = capabilities(m_saved, false);
        if (!m_ok)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        m_ok = capabilities(lowered, true);
    }
    ~WithoutFileAccessOverride()
    {
        if (m_ok)
            capabilities(m_saved, true);
    }
    WithoutFileAccessOverride(const WithoutFileAccessOverride &) = delete;
    WithoutFileAccessOverride &operator=(const WithoutFileAccessOverride &) = delete;

    // False when the capabilities could not be read or lowered; the test
    // should fail then rather than run its permission cases as root.
    bool ok() const { return m_ok; }

private:
    static bool capabilities(__user_cap_data_struct (&data)[2], bool set)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
    }

    __user_cap_data_struct m_saved[2] = {};
    bool m_ok = false;
};

// The same for a program the test starts: its child takes both capabilities
// out of its bounding set before exec, so that even root's program cannot
// gain them. (Without CAP_SETPCAP the drop fails, but such a process has
// neither capability to give the program anyway.)
inline void startWithoutFileAccessOverride(QProcess &process)
{
    process.setChildProcessModifier([] {
        ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
        ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    });
}
