// tirven-update-faults: the program itself over file services that the
// environment breaks on purpose, for the tests that must catch each fault.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file_services.h"
#include "support/forwarding_files.h"
#include "update/entry.h"

namespace {

// The file services of tirven-update-faults, a build for the tests: the
// platform's, with the fault that TIRVEN_FILE_FAULT names, each a way to lose a
// configuration in a power cut that the crash-state checker must catch.
//   no-file-flush            a file flush flushes nothing
//   no-link-directory-flush  the first directory flush after a new name is
//                            made flushes nothing
//   write-in-place           the new file is made under the file's own name,
//                            the old name removed first, and is not renamed
//
// TIRVEN_SWAP_AT names a step of a conversion at which another process
// changes the directory, and TIRVEN_SWAP_COMMAND what it does there (a shell
// command, run with the run's own rights and waited for), so that a test can
// make an attack happen at the exact step it targets:
//   probe   before the configuration file is looked up
//   backup  after the probe, before the backup name is made
//   write   after the backup name is made, before the new file is created
//   rename  before the new file is renamed over the file's own name
class FaultyPosixFiles final : public ForwardingFiles {
 public:
  explicit FaultyPosixFiles(FileServices& files) : ForwardingFiles(files) {
    const char* at = std::getenv("TIRVEN_SWAP_AT");
    const char* command = std::getenv("TIRVEN_SWAP_COMMAND");
    swapAt_ = at != nullptr ? at : "";
    swapCommand_ = command != nullptr ? command : "";
    const char* fault = std::getenv("TIRVEN_FILE_FAULT");
    fault_ = fault != nullptr ? fault : "";
    if (fault_ != "" && fault_ != "no-file-flush" && fault_ != "no-link-directory-flush" &&
        fault_ != "write-in-place") {
      std::fprintf(stderr, "tirven-update-faults: no fault %s\n", fault_.c_str());
      std::exit(2);
    }
  }

  uint16_t OpenEntry(FileHandle directory, const std::string& name, uint8_t mask,
                     SearchRecord& found, OpenedFile& file) override {
    Swap("probe");
    return inner_.OpenEntry(directory, name, mask, found, file);
  }
  uint16_t CheckUnchanged(const OpenedFile& file, uint64_t size) override {
    // The file written in place is no longer the file found.
    return fault_ == "write-in-place" ? 0 : inner_.CheckUnchanged(file, size);
  }
  uint16_t CreateExclusive(FileHandle directory, const std::string& name,
                           FileHandle& handle) override {
    Swap("write");
    const std::string own = NameOfHiddenNew(name);
    if (fault_ != "write-in-place" || own.empty())
      return inner_.CreateExclusive(directory, name, handle);
    if (uint16_t code = inner_.Remove(directory, own)) return code;
    return inner_.CreateExclusive(directory, own, handle);
  }
  uint16_t Flush(FileHandle handle) override {
    return fault_ == "no-file-flush" ? 0 : inner_.Flush(handle);
  }
  uint16_t AddName(const OpenedFile& file, uint64_t size, FileHandle directory,
                   const std::string& newName, bool& copied) override {
    Swap("backup");
    const uint16_t code = inner_.AddName(file, size, directory, newName, copied);
    namedSinceFlush_ = code == 0;
    return code;
  }
  uint16_t ReplaceName(const OpenedFile& file, const std::string& newName,
                       FileHandle newFile) override {
    Swap("rename");
    return fault_ == "write-in-place" ? 0 : inner_.ReplaceName(file, newName, newFile);
  }
  uint16_t FlushDirectory(FileHandle directory) override {
    if (fault_ == "no-link-directory-flush" && namedSinceFlush_) {
      namedSinceFlush_ = false;
      return 0;
    }
    return inner_.FlushDirectory(directory);
  }

 private:
  // Runs the swap command once, at its step.
  void Swap(const char* step) {
    if (swapCommand_.empty() || swapAt_ != step) return;
    swapAt_.clear();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", swapCommand_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }

  std::string fault_;
  std::string swapAt_;
  std::string swapCommand_;
  bool namedSinceFlush_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  static FaultyPosixFiles faulty(PlatformFiles());
  UseFileServices(&faulty);
  return ProgramMain(argc, argv);
}
