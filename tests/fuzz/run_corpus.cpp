// SPDX-License-Identifier: MIT
// Runs a fuzz target over files and folders of inputs without libFuzzer, so that
// the committed corpus and every crash found stay regression tests of the normal build.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

// A path that cannot be read fails the run, so that no input is skipped unseen.
static bool g_unreadable = false;

static void Unreadable(const char* what, const std::string& path)
{
    std::fprintf(stderr, "%s %s: %s\n", what, path.c_str(), std::strerror(errno));
    g_unreadable = true;
}

static size_t RunPath(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        Unreadable("stat", path);
        return 0;
    }
    if (S_ISDIR(info.st_mode)) {
        size_t count = 0;
        DIR* dir = opendir(path.c_str());
        if (!dir) {
            Unreadable("opendir", path);
            return 0;
        }
        errno = 0;
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                count += RunPath(path + "/" + entry->d_name);
            errno = 0;
        }
        if (errno != 0)
            Unreadable("readdir", path);
        closedir(dir);
        return count;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return 1;
}

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    size_t count = 0;
    for (int i = 1; i < argc; ++i)
        count += RunPath(argv[i]);
    std::printf("ran %zu inputs\n", count);
    return count > 0 && !g_unreadable ? 0 : 1;
}
