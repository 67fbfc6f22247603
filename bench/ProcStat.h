#pragma once
// The processor time /proc gives a process or a thread, for the benchmarks (those
// that load nothing of the program too).
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace bench {

// User and system time, in seconds, from a /proc stat file (/proc/PID/stat or
// /proc/PID/task/TID/stat); nullopt when it cannot be read.
inline std::optional<double> StatCpuSeconds(const std::string& statPath)
{
    std::string stat;
    std::getline(std::ifstream(statPath), stat);
    // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace bench
