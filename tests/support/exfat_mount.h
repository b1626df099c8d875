#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuse_process.h"

extern char** environ;

namespace tallwick::testing {

// A fresh exFAT file system, made in an image file, attached to a loop
// device and mounted with exfat-fuse for as long as the object lives. It
// ignores letter case and refuses the characters Windows refuses, as a
// stick does.
//
// Nothing stays behind, however the test ends: the destructor unmounts and
// detaches; the image is unlinked as soon as the loop device holds it; the
// file system process runs as the test's child and is told to unmount when
// the test process dies, crashed or killed; and the loop device detaches
// itself once that process has let go of it. The empty folder such a death
// leaves is removed by the next test that mounts one.
//
// Where this machine cannot mount one (not root, no loop devices, no FUSE,
// the tools missing), Unavailable() says why, and the test skips itself with
// REQUIRE_EXFAT.
class ExfatMount final {
 public:
  explicit ExfatMount(long long imageBytes = 64LL << 20) {
    if (geteuid() != 0) {
      unavailable_ = "mounting an exFAT image needs root";
      return;
    }
    for (const char* device : {"/dev/loop-control", "/dev/fuse"}) {
      if (access(device, R_OK | W_OK) != 0) {
        unavailable_ = std::string(device) + " is not available";
        return;
      }
    }
    for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "fusermount3"}) {
      if (!OnPath(tool)) {
        unavailable_ = std::string(tool) + " is not installed (packages exfatprogs, exfat-fuse, fuse3)";
        return;
      }
    }
    RemoveStaleFolders();
    std::string folder = std::filesystem::temp_directory_path().string() + "/tallwick-exfat-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
      failure_ = "no temporary folder";
      return;
    }
    folder_ = folder;
    const std::string image = folder_ + "/image";
    mountPoint_ = folder_ + "/mnt";
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ftruncate(fd, imageBytes) == 0;
    if (fd >= 0) close(fd);
    std::string output;
    if (!sized || mkdir(mountPoint_.c_str(), 0755) != 0) {
      failure_ = "cannot make the image file or the mount point";
    } else if (Run({"mkfs.exfat", image}, output) != 0) {
      failure_ = "mkfs.exfat failed: " + output;
    } else if (Run({"losetup", "-f", "--show", image}, output) != 0 || !output.starts_with("/dev/loop")) {
      unavailable_ = "no loop device could be attached: " + output;
    } else {
      device_ = output.substr(0, output.find('\n'));
      Mount();
    }
    // The loop device keeps the image for as long as it is attached.
    unlink(image.c_str());
    if (!mounted_) Cleanup();
  }

  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;
  ~ExfatMount() { Cleanup(); }

  bool Mounted() const { return mounted_; }
  // Why the machine cannot mount one; empty where it can.
  const std::string& Unavailable() const { return unavailable_; }
  // What went wrong where it should have worked.
  const std::string& Failure() const { return failure_; }
  const std::string& Path() const { return mountPoint_; }
  std::string operator/(const std::string& relative) const { return mountPoint_ + "/" + relative; }

 private:
  static bool OnPath(const std::string& tool) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
      if (access((std::string(dir) + "/" + tool).c_str(), X_OK) == 0) return true;
    }
    return false;
  }

  // What a test process killed outright leaves: its folder, with an empty
  // mount point that is no longer mounted. rmdir takes only what is empty
  // and not mounted on, and a folder of a minute ago cannot be one being
  // set up.
  static void RemoveStaleFolders() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
      if (!entry.path().filename().string().starts_with("tallwick-exfat-")) continue;
      struct stat st {};
      if (stat(entry.path().c_str(), &st) != 0 || time(nullptr) - st.st_mtime < 60) continue;
      rmdir((entry.path() / "mnt").c_str());
      rmdir(entry.path().c_str());
    }
  }

  // Runs a tool to its end; its standard output and error go to output.
  static int Run(std::vector<std::string> args, std::string& output) {
    output.clear();
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    close(pipeFds[0]);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Mount() {
    // In the foreground, so that it stays this process's child and can be
    // told to end with it. Its debug output goes nowhere.
    std::vector<std::string> args{"/usr/sbin/mount.exfat-fuse", "-d", device_, mountPoint_};
    if (access(args[0].c_str(), X_OK) != 0) args[0] = "/sbin/mount.exfat-fuse";
    switch (fuse_.Start(std::move(args), mountPoint_, true, 1000)) {
      case FuseProcess::Started::kMounted:
        mounted_ = true;
        break;
      case FuseProcess::Started::kNotStarted:
        failure_ = "cannot start mount.exfat-fuse";
        return;
      case FuseProcess::Started::kEnded:
        failure_ = "mount.exfat-fuse ended without mounting " + device_;
        return;
      case FuseProcess::Started::kNotInTime:
        failure_ = "mount.exfat-fuse did not mount " + device_ + " within 10 s";
        return;
    }
    // From now on the device detaches itself once the file system process
    // has closed it, even where this process never gets to do it.
    const int loop = open(device_.c_str(), O_RDONLY | O_CLOEXEC);
    loop_info64 info{};
    if (loop >= 0 && ioctl(loop, LOOP_GET_STATUS64, &info) == 0) {
      info.lo_flags |= LO_FLAGS_AUTOCLEAR;
      ioctl(loop, LOOP_SET_STATUS64, &info);
    }
    if (loop >= 0) close(loop);
  }

  // Whether the loop device still holds this object's image, and not one
  // that another test attached after it was freed.
  bool DeviceHoldsOurImage() const {
    const std::string name = device_.substr(device_.rfind('/') + 1);
    std::string backing;
    std::getline(std::ifstream("/sys/block/" + name + "/loop/backing_file"), backing);
    return backing.starts_with(folder_ + "/image");
  }

  void Cleanup() {
    std::string output;
    if (mounted_) {
      if (Run({"fusermount3", "-u", mountPoint_}, output) != 0) Run({"fusermount3", "-u", "-z", mountPoint_}, output);
      mounted_ = false;
    }
    fuse_.End(500);
    if (!device_.empty()) {
      if (DeviceHoldsOurImage()) Run({"losetup", "-d", device_}, output);
      device_.clear();
    }
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
      folder_.clear();
    }
  }

  std::string folder_;
  std::string mountPoint_;
  std::string device_;
  std::string unavailable_;
  std::string failure_;
  FuseProcess fuse_;
  bool mounted_ = false;
};

// Skips the test, saying why, where the machine cannot mount an exFAT file
// system; fails it where mounting went wrong on one that can.
#define REQUIRE_EXFAT(mount)                                                   \
  do {                                                                         \
    if (!(mount).Unavailable().empty()) GTEST_SKIP() << (mount).Unavailable(); \
    ASSERT_TRUE((mount).Mounted()) << (mount).Failure();                       \
  } while (0)

}  // namespace tallwick::testing
