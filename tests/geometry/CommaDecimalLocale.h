#pragma once

// A comma-decimal locale compiled into a scratch folder and made the
// process's LC_NUMERIC while the object lives, so locale tests run whatever
// locales the machine has installed. compiled() is false when localedef or
// its de_DE source is missing (Debian package locales); active() says the
// process now really writes "1,5".

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <stdlib.h>
#include <unistd.h>

class CommaDecimalLocale
{
public:
    CommaDecimalLocale()
    {
        char pattern[] = "/tmp/comma-locale-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        m_folder = pattern;
        const std::string compile = "localedef -i de_DE -f UTF-8 '" + m_folder + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(compile.c_str()) != 0)
            return;
        m_compiled = true;
        const char *oldPath = std::getenv("LOCPATH");
        m_hadPath = oldPath != nullptr;
        m_savedPath = oldPath ? oldPath : "";
        setenv("LOCPATH", m_folder.c_str(), 1);
        m_changedPath = true;
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
            return;
        char sample[16];
        std::snprintf(sample, sizeof sample, "%.1f", 1.5);
        m_active = std::string(sample) == "1,5";
    }
    ~CommaDecimalLocale() { restore(); }
    CommaDecimalLocale(const CommaDecimalLocale &) = delete;
    CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;

    bool compiled() const { return m_compiled; }
    bool active() const { return m_active; }

    // Back to "C" and the old LOCPATH; safe to call twice.
    void restore()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (m_changedPath) {
            if (m_hadPath)
                setenv("LOCPATH", m_savedPath.c_str(), 1);
            else
                unsetenv("LOCPATH");
            m_changedPath = false;
        }
        if (!m_folder.empty()) {
            std::system(("rm -rf '" + m_folder + "'").c_str());
            m_folder.clear();
        }
    }

private:
    std::string m_folder;
    std::string m_savedPath;
    bool m_hadPath = false;
    bool m_changedPath = false;
    bool m_compiled = false;
    bool m_active = false;
};
