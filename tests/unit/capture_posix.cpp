// Test helper on Linux: standard error captured through a temporary file on descriptor 2.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "capture.h"

std::string capture_stderr(const std::function<void()>& action) {
    char name[] = "/tmp/corvane-capture-XXXXXX";
    const int fd = mkstemp(name);
    unlink(name);
    const int saved = dup(2);
    dup2(fd, 2);
    action();
    dup2(saved, 2);
    close(saved);
    std::string bytes;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
}
