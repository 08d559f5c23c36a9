// Where a fuzz target writes its input as a file for the player to open: in
// memory (/dev/shm) where the system has it, since a file written to disk
// for every input would make the disk, not the code, the limit.
#pragma once

#include <string>

#include <sys/stat.h>
#include <unistd.h>

inline std::string ScratchPath(const char* stem) {
    struct stat info;
    const std::string directory = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
    return directory + "/" + stem + "_" + std::to_string(getpid()) + ".wav";
}
