#include "Core/Platform/Linux/Common/File.h"

#include <sys/stat.h>

#include <cerrno>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"

namespace {

int CreateSystemDirectory(const char* path, int reportExisting) {
    if (mkdir(path, 0777) == 0)
        return PLATFORM_DIR_OK;
    int error = errno;
    struct stat info;
    if (error == EEXIST && stat(path, &info) == 0) {
        if (!S_ISDIR(info.st_mode))
            return PLATFORM_DIR_FILE_EXISTS;
        return reportExisting ? PLATFORM_DIR_EXISTS : PLATFORM_DIR_OK;
    }
    return error == EACCES || error == EPERM || error == EROFS ? PLATFORM_DIR_ACCESS_DENIED : PLATFORM_DIR_FAILED;
}

}  // namespace

int PlatformCreateDirectory(const wchar* path, int reportExisting) {
    wchar full[MAX_PATH_CHARS];
    char system[MAX_PATH_CHARS * 4];
    if (!EnvGetFullPath(path, arrsize(full), full) || !PlatformPathToSystem(full, system, sizeof(system)))
        return PLATFORM_DIR_FAILED;
    return CreateSystemDirectory(system, reportExisting);
}

int PlatformCreateDirectoryPath(const wchar* path, int reportExisting) {
    wchar full[MAX_PATH_CHARS];
    char system[MAX_PATH_CHARS * 4];
    if (!EnvGetFullPath(path, arrsize(full), full) || !PlatformPathToSystem(full, system, sizeof(system)))
        return PLATFORM_DIR_FAILED;
    // Every prefix that ends before a separator is one directory along the path.
    for (char* p = system + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = 0;
        int result = CreateSystemDirectory(system, 0);
        *p = '/';
        if (result != PLATFORM_DIR_OK)
            return result;
    }
    unsigned length = StrLen(system);
    if (length > 1 && system[length - 1] == '/')
        return PLATFORM_DIR_OK;
    return CreateSystemDirectory(system, reportExisting);
}
