// Preloaded into a program a benchmark starts (LD_PRELOAD): counts the threads the program
// makes, its own and its libraries' alike, and keeps the count in the file named by
// VYRN_THREAD_COUNT_FILE (ten digits, rewritten at each thread), where the benchmark reads it
// while the program runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

int count_fd = -1;
long made = 0;
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

void write_count() {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%010ld", made);
    if (count_fd >= 0 && n > 0 && ::pwrite(count_fd, text, size_t(n), 0) != n) {
        // The count is for the benchmark only; a failed write leaves its last figure.
    }
}

__attribute__((constructor)) void open_count_file() {
    const char* path = std::getenv("VYRN_THREAD_COUNT_FILE");
    if (!path || !*path) return;
    count_fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    write_count();
    // The programs it starts are not counted, and must not write over the count.
    ::unsetenv("VYRN_THREAD_COUNT_FILE");
    ::unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int rc = create(thread, attr, start, arg);
    if (rc == 0) {
        pthread_mutex_lock(&lock);
        ++made;
        write_count();
        pthread_mutex_unlock(&lock);
    }
    return rc;
}
