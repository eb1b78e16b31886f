// Toolchain download, unpack, install and update check, with file://
// addresses, a loopback server and fake tools: no network.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/hash/hashes.h"
#include "launcher/codegen/codegen_toolchain.h"
#include "tests/mods/mod_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

// The bin/cmake entry is what makes the zip count as a pack. The marker goes into README.txt, so a
// test can tell which pack sits in a folder by reading that one file.
std::vector<uint8_t> pack_zip(const std::string &marker) {
  return make_zip({{"bin/cmake", bytes_of("#!/bin/sh\nexit 0\n")}, {"README.txt", bytes_of(marker)}});
}

std::string hex_sha256(const std::vector<uint8_t> &b) {
  uint8_t d[32];
  sha256(b.data(), b.size(), d);
  char hex[65];
  // Each call writes two digits and a terminator, which the next call overwrites. The last one
  // starts at 62 and puts its terminator at 64, the final byte of the array.
  for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings from the developer's shell must not steer a test, and a digest that an earlier test
    // put into OSTRAND_TOOLCHAIN_SHA256 must not count as pinned in the next.
    for (const char *v : {"OSTRAND_TOOLCHAIN_DIR", "OSTRAND_DATA_HOME", "LOCALAPPDATA", "XDG_DATA_HOME",
                          "TOLVANE_PROJECT_ROOT", "CMAKE", "PYTHON", "OSTRAND_TOOLCHAIN_SHA256"})
      unsetenv(v);
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("OSTRAND_TOOLCHAIN_CACHE", (dir / "cache").c_str(), 1);
    // PATH is kept because tests put a fake curl in front of it. An unset PATH is saved as empty
    // text, since a std::string cannot be built from null.
    const char *path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    codegen_set_exe_dir((dir / "exe").c_str());
    // The release service is a folder here.
    codegen_set_release(("file://" + dir / "service").c_str(), ("file://" + dir / "api").c_str(), "maker/pack", "");
    // This switch and the release addresses belong to the process, not to the fixture, so TearDown
    // has to set them back for tests that run later.
    codegen_allow_file_addresses(1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    codegen_set_release("https://github.com", "https://api.github.com", "ostrand/cmake-clang-v1", "");
    codegen_allow_file_addresses(0);
  }
  void publish(const std::vector<uint8_t> &zip) {
    std::string d = dir / "service/maker/pack/releases/latest/download";
    std::filesystem::create_directories(d);
    write_bytes(d + "/cmake-clang-v1-windows-x64.zip", zip);
  }
  TempDir dir{"install"};
  std::string saved_path_;
};

TEST_F(Install, UnpackReplacesThePackOnlyWithAPack) {
  std::string zip = dir / "pack.zip", dest = dir / "cache/offline";
  char message[300] = "";
  write_bytes(zip, pack_zip("first"));
  // The cache folder does not exist yet, so this first unpack also has to create the way to its
  // destination.
  ASSERT_EQ(codegen_unpack_zip(zip.c_str(), dest.c_str(), message, sizeof message), 1) << message;
  EXPECT_EQ(temp_read(dest + "/README.txt"), "first");
  EXPECT_EQ(access((dest + "/bin/cmake").c_str(), X_OK), 0) << "the pack's tools are runnable";

  // Each row runs against the pack marked "first" that is already in place, so a failed unpack has
  // something to damage.
  struct Case {
    const char *name;
    std::vector<uint8_t> zip;
    const char *message_start;
  } cases[] = {
      {"no pack inside", make_zip({{"other/file", bytes_of("x")}}),
       "The zip did not contain a cmake-clang-v1 pack (no bin/cmake)."},
      {"an entry that climbs out", make_zip({{"bin/cmake", bytes_of("x")}, {"../../evil", bytes_of("x")}}),
       "Failed to extract the toolchain zip ("},
      {"not a zip", bytes_of("this is not an archive"), "Failed to extract the toolchain zip ("},
  };
  // The destination is two levels below the temp folder, so "../../evil" taken from there or from
  // a staging folder beside it would land at dir/evil, the place checked below.
  for (const Case &c : cases) {
    write_bytes(zip, c.zip);
    EXPECT_EQ(codegen_unpack_zip(zip.c_str(), dest.c_str(), message, sizeof message), 0) << c.name;
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // extraction message, after the bracket, is left open.
    EXPECT_EQ(std::string(message).rfind(c.message_start, 0), 0u) << c.name << ": " << message;
    EXPECT_EQ(temp_read(dest + "/README.txt"), "first") << c.name << ": the working pack was touched";
    EXPECT_FALSE(std::filesystem::exists(dir / "evil")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dest + ".new")) << c.name << ": staging left behind";
  }
  EXPECT_EQ(codegen_unpack_zip((dir / "missing.zip").c_str(), dest.c_str(), message, sizeof message), 0);
  EXPECT_EQ(std::string(message), "Toolchain zip not found: " + dir / "missing.zip");
}

TEST_F(Install, DownloadReportsCurlsExitCode) {
  char message[300] = "";
  std::string src = dir / "src.bin";
  temp_write(src, "payload");
  // Neither dl nor dl/sub exists, so the download must make the folders before curl can write
  // there.
  std::string dest = dir / "dl/sub/out.bin";
  ASSERT_EQ(codegen_download(("file://" + src).c_str(), dest.c_str(), message, sizeof message), 1) << message;
  EXPECT_EQ(temp_read(dest), "payload");

  // A fake curl that fails as an HTTP error does.
  std::string fake = dir / "fakebin/curl";
  std::filesystem::create_directories(dir / "fakebin");
  temp_write(fake, "#!/bin/sh\nexit 22\n");
  chmod(fake.c_str(), 0755);
  // The slash binds before the plus and the colon is part of the literal, so this gives the
  // fakebin path, a colon and the old PATH. The fake is then found before the real curl, and the
  // shell tools stay reachable.
  setenv("PATH", (dir / "fakebin:" + saved_path_).c_str(), 1);
  codegen_setup_env();
  // The destination still holds "payload" from the first download, which gives the check for its
  // removal something to find.
  EXPECT_EQ(codegen_download("https://example.invalid/x", dest.c_str(), message, sizeof message), 0);
  EXPECT_STREQ(message,
               "Toolchain download failed (curl exit 22). Check your network, or pick a cmake-clang-v1 zip you "
               "downloaded.");
  EXPECT_FALSE(std::filesystem::exists(dest)) << "the old destination is deleted first";
  // curl's own "too slow" ending: the stall is named.
  temp_write(fake, "#!/bin/sh\nexit 28\n");
  EXPECT_EQ(codegen_download("https://example.invalid/x", dest.c_str(), message, sizeof message), 0);
  EXPECT_STREQ(message,
               "Toolchain download stalled: the server sent less than 1 KiB a second for 30 seconds. Try again "
               "later, or pick a cmake-clang-v1 zip you downloaded.");
}

// curl takes https only, for the address and each redirect, and stops at the
// size the archive reader would take (the release answer at 1 MiB).
TEST_F(Install, CurlIsLimitedToHttpsAndACappedSize) {
  // A pack with a version is put in place for the update check row further down, which asks about
  // the installed version as well as the released one.
  std::filesystem::create_directories(dir / "cache/latest/bin");
  temp_write(dir / "cache/latest/bin/cmake", "");
  temp_write(dir / "cache/latest/ostrand-toolchain.json", R"({"version":"1.0"})");
  char message[300] = "";
  std::string src = dir / "src.bin";
  temp_write(src, "payload");
  // SetUp allowed file addresses; taking that back gives the rules used outside tests. The real
  // curl then refuses the scheme itself, and its exit code 1 means an unsupported protocol.
  codegen_allow_file_addresses(0);
  codegen_setup_env();
  EXPECT_EQ(codegen_download(("file://" + src).c_str(), (dir / "out.bin").c_str(), message, sizeof message), 0)
      << "a file:// address outside the tests";
  EXPECT_STREQ(message,
               "Toolchain download failed (curl exit 1). Check your network, or pick a cmake-clang-v1 zip you "
               "downloaded.");

  // A fake curl that writes down its arguments.
  std::string fake = dir / "fakebin/curl";
  std::filesystem::create_directories(dir / "fakebin");
  // The fake appends one argument per line, so a value with blanks would still be one line. It
  // then fails with 22, so no downloaded file is needed.
  temp_write(fake, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> " + dir / "args" + "; done\nexit 22\n");
  chmod(fake.c_str(), 0755);
  setenv("PATH", (dir / "fakebin:" + saved_path_).c_str(), 1);
  codegen_setup_env();
  // Each expected text is a run of neighbouring arguments, so order matters as well as presence.
  // 268435456 is 256 MiB and 1048576 is 1 MiB. In curl's syntax the leading = means these
  // protocols and no others.
  struct Case {
    const char *name;
    bool allow_files;
    const char *expected;
  } cases[] = {
      {"download", false, "--max-filesize\n268435456\n--proto\n=https\n--proto-redir\n=https\n"},
      {"download gives up on a stalled server", false, "--speed-limit\n1024\n--speed-time\n30\n"},
      {"download in the tests", true,
       "--max-filesize\n268435456\n--proto\n=https,file,http\n--proto-redir\n=https,file,http\n"},
      {"update check", false, "--max-filesize\n1048576\n--proto\n=https\n--proto-redir\n=https\n"},
  };
  for (const Case &c : cases) {
    // The fake only appends, so without this removal a row could pass on arguments left by the row
    // before it.
    std::remove((dir / "args").c_str());
    codegen_allow_file_addresses(c.allow_files);
    // The row's name picks the call, so renaming the "update check" row would send it down the
    // download path.
    if (!strcmp(c.name, "update check")) {
      char installed[32], latest[32];
      codegen_check_update(installed, sizeof installed, latest, sizeof latest);
    } else {
      codegen_download("https://example.invalid/x", (dir / "out.bin").c_str(), message, sizeof message);
    }
    std::string args = temp_read(dir / "args");
    EXPECT_NE(args.find(c.expected), std::string::npos) << c.name << "\n" << args;
    // A lone -- ends curl's options, and what follows is read as an address, so a limit placed
    // after it would have no effect.
    EXPECT_LT(args.find(c.expected), args.find("--\n")) << c.name << ": the options come before the address";
  }
}

// A loopback server that answers one request with `body` and no length,
// closing the connection at its end (HTTP/1.0). Bounded: one connection,
// accepted within a few seconds.
class NoLengthServer {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back. If a step
  // fails, port_ stays 0 and no thread starts; the test checks port() before using the address.
  explicit NoLengthServer(size_t body_bytes) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, (sockaddr *)&a, sizeof a) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, (sockaddr *)&a, &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    // The thread works on this object through the captured pointer, so the object must stay where
    // it is until the thread is joined.
    thread_ = std::thread([this, body_bytes] {
      pollfd p = {fd_, POLLIN, 0};
      // The wait ends after 10 seconds if no client comes, so the join in the destructor cannot
      // hang on a download that never connected.
      if (poll(&p, 1, 10000) != 1) return;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char req[4096];
      (void)!recv(c, req, sizeof req, 0);
      const char head[] = "HTTP/1.0 200 OK\r\nContent-Type: application/zip\r\n\r\n";
      // The size less one leaves out the terminator of the array. MSG_NOSIGNAL turns a client that
      // has hung up into a failed send; otherwise SIGPIPE would end the whole test program.
      bool ok = send(c, head, sizeof head - 1, MSG_NOSIGNAL) > 0;
      std::string chunk(65536, 'z');
      for (size_t sent = 0; ok && sent < body_bytes; sent += chunk.size()) {
        // The last piece is cut to what is left: 300 KiB is 307200 bytes, sent as four blocks of
        // 65536 and one of 45056.
        ok = send(c, chunk.data(), std::min(chunk.size(), body_bytes - sent), MSG_NOSIGNAL) > 0;
        sent_ += ok ? std::min(chunk.size(), body_bytes - sent) : 0;
      }
      // With no length in the header, closing the connection is what tells the client that the
      // body is complete.
      close(c);
    });
  }
  ~NoLengthServer() {
    // The join comes before the close, as the thread may still be polling or accepting on this
    // socket.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/pack.zip"; }
  int port() const { return port_; }
  // The count is written by the thread without a lock, so it is read only after the join. A second
  // call finds nothing to join and returns the same number.
  size_t sent() {
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  size_t sent_ = 0;
  std::thread thread_;
};

// The cap holds while the bytes arrive: a server that sends no length gets
// no further than the cap, and nothing of it is kept; below the cap the
// whole file arrives.
TEST_F(Install, DownloadCapHoldsWithoutALength) {
  // With the cap at 1 MiB, 64 MiB is far above it and 300 KiB is below it.
  struct Case {
    const char *name;
    size_t body;
    int result;
  } cases[] = {{"over the cap", 64u << 20, 0}, {"under the cap", 300u << 10, 1}};
  codegen_set_download_cap_for_tests(1u << 20);
  for (const Case &c : cases) {
    // A server answers one connection only, so each row needs its own.
    NoLengthServer server(c.body);
    ASSERT_GT(server.port(), 0) << "no loopback socket";
    std::string dest = dir / "dl/pack.zip";
    char message[300] = "";
    EXPECT_EQ(codegen_download(server.url().c_str(), dest.c_str(), message, sizeof message), c.result)
        << c.name << ": " << message;
    if (c.result) {
      EXPECT_EQ(std::filesystem::file_size(dest), c.body) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dest)) << c.name << ": a download past the cap was kept";
      EXPECT_STREQ(message, "Toolchain download stopped: it is larger than 1 MiB, more than a toolchain pack can be.");
      // Socket buffers can take in more than curl accepts, so the bytes sent may pass 1 MiB. The
      // check therefore compares with the whole 64 MiB body instead of the cap.
      EXPECT_LT(server.sent(), c.body) << c.name << ": the whole body was taken in";
    }
  }
  // The cap is also process state; 0 ends the test value so that later downloads are not held to 1
  // MiB.
  codegen_set_download_cap_for_tests(0);
}

TEST_F(Install, DownloadIsInstalledOnlyWithThePinnedDigest) {
  codegen_setup_env();
  std::vector<uint8_t> good = pack_zip("released");
  // The pack is published before the first attempt, so that refusal comes from the missing digest
  // and not from a missing file.
  publish(good);
  char message[300] = "";
  // Nothing pinned: refused before anything is fetched.
  EXPECT_EQ(codegen_install_toolchain(2, nullptr, message, sizeof message, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(message).rfind("The toolchain download cannot be verified", 0), 0u) << message;

  // A working pack from earlier stays when the digest differs.
  std::string latest = dir / "cache/latest";
  std::filesystem::create_directories(latest + "/bin");
  temp_write(latest + "/README.txt", "old");
  // Sixty-four hex digits have the form of a SHA-256 digest, so this fails on the comparison and
  // not on its shape.
  setenv("OSTRAND_TOOLCHAIN_SHA256", std::string(64, 'a').c_str(), 1);
  EXPECT_EQ(codegen_install_toolchain(2, nullptr, message, sizeof message, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(message).rfind("The toolchain download could not be verified", 0), 0u) << message;
  EXPECT_FALSE(std::filesystem::exists(dir / "cache/dl/cmake-clang-v1-windows-x64.zip")) << "kept a bad download";
  EXPECT_EQ(temp_read(latest + "/README.txt"), "old");

  // The right digest installs it into "latest"; progress runs to the end.
  setenv("OSTRAND_TOOLCHAIN_SHA256", hex_sha256(good).c_str(), 1);
  std::vector<std::string> steps;
  // A lambda without captures converts to the plain function pointer the installer takes, so the
  // vector has to travel through the user pointer.
  auto on_progress = [](void *user, float, const char *text) {
    static_cast<std::vector<std::string> *>(user)->push_back(text);
  };
  // The result is kept and not asserted, because it depends on the machine's tools. The pack's
  // files must be in place either way.
  int ok = codegen_install_toolchain(2, nullptr, message, sizeof message, on_progress, &steps);
  EXPECT_EQ(temp_read(latest + "/README.txt"), "released");
  // This must stop the test when it fails, since the lines below index the vector and take its
  // last entry.
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[0], "Downloading toolchain update…");
  EXPECT_EQ(steps[1], "Unpacking toolchain…");
  // Usable only where this machine has Python and a C compiler on PATH.
  if (ok) {
    EXPECT_EQ(steps.back(), "Toolchain ready");
  } else {
    EXPECT_EQ(std::string(message).rfind("Toolchain installed but unusable: ", 0), 0u) << message;
  }
}

TEST_F(Install, UpdateCheckComparesTheInstalledAndReleasedVersions) {
  std::string pack = dir / "cache/latest";
  std::filesystem::create_directories(pack + "/bin");
  temp_write(pack + "/bin/cmake", "");
  // The address of the release answer is copied as folders, with "latest" as a plain file holding
  // the JSON.
  std::string api = dir / "api/repos/maker/pack/releases";
  std::filesystem::create_directories(api);
  // Version parts compare as numbers, so 1.10 is newer than v1.2 although it sorts earlier as
  // text. A leading v is ignored, and a missing part counts as zero, making 1.2.0 equal to v1.2.
  // The texts come back as written. With no installed version the latest stays empty too, even
  // though the answer names 9.
  struct Case {
    const char *installed_json, *answer;
    int newer;
    const char *installed, *latest;
  } cases[] = {
      {R"({"version":"v1.2"})", R"({"tag_name":"1.10"})", 1, "v1.2", "1.10"},
      {R"({"version":"1.2.0"})", R"({"tag_name":"v1.2"})", 0, "1.2.0", "v1.2"},
      {R"({"version":"1.2"})", R"({"name":"x"})", 0, "1.2", ""},
      {R"({"name":"none"})", R"({"tag_name":"9"})", 0, "", ""},
      // Both files as tools write them, with a blank after the colon.
      {"{\n  \"version\": \"1.2\"\n}\n",
       "{\n  \"url\": \"https://api.example/1\",\n  \"tag_name\": \"v1.3\",\n  \"name\": \"Pack 1.3\"\n}\n", 1,
       "1.2", "v1.3"},
  };
  for (const Case &c : cases) {
    temp_write(pack + "/ostrand-toolchain.json", c.installed_json);
    temp_write(api + "/latest", c.answer);
    char installed[32], latest[32];
    EXPECT_EQ(codegen_check_update(installed, sizeof installed, latest, sizeof latest), c.newer) << c.installed_json;
    EXPECT_STREQ(installed, c.installed) << c.installed_json;
    EXPECT_STREQ(latest, c.latest) << c.answer;
  }
}

}  // namespace
