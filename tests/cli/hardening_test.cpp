// What the program does with files around the codecs: nothing lost under -D
// or concurrent appends, no writes through planted links, no hangs on special
// files, damaged records reported and passed over, bounded INI reading.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "cli/cli_support.h"
#include "core/crc32c.h"
#include "platform/byte_order.h"

namespace kwz::test {
namespace {

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool Contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// A grey map with smooth content (it codes) or noise (it does not).
std::string MakePgm(int w, int h, uint32_t seed, bool noise) {
  std::mt19937 rng(seed);
  std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      pgm += static_cast<char>(noise ? rng() : (x * 3 + y * 2 + seed * 17) & 255);
    }
  }
  return pgm;
}

std::string MakePpm(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int i = 0; i < w * h * 3; ++i) ppm += static_cast<char>(rng() & 0x3F);
  return ppm;
}

// The last n bytes of a file: the pixels of a PNM file.
std::string Tail(const std::string& bytes, size_t n) {
  return bytes.size() < n ? bytes : bytes.substr(bytes.size() - n);
}

RunResult Shell(const KwzSandbox& box, const std::string& script, const std::string& in = "") {
  return RunProgram({"/bin/sh", "-c", script}, box.dir(), in, true);
}

// Record extents of an archive this program wrote (no palettes, no blocks):
// the start of every image record and the start of its checksum record (of
// 24 bytes); the end record (24 bytes) closes the file.
struct Extent {
  size_t start, checksum, end;
};
std::vector<Extent> Records(const std::string& file) {
  std::vector<Extent> records;
  const auto* b = reinterpret_cast<const uint8_t*>(file.data());
  size_t pos = 0;
  while (pos + 20 + 24 <= file.size()) {
    const size_t checksum = pos + 20 + Load32(b + pos + 16);
    records.push_back({pos, checksum, checksum + 24});
    pos = checksum + 24;
  }
  return records;
}

// Item 1 as reported: an image appended behind a record whose payload is
// damaged is no longer lost, and -D deleted its source only after reading
// the new record back.
TEST(CliHardeningTest, ImageAppendedBehindADamagedRecordIsRestored) {
  KwzSandbox box;
  const std::string a = MakePgm(64, 48, 1, false);
  const std::string b = MakePpm(20, 10, 2);
  WriteFileBytes(box / "a.pgm", a);
  WriteFileBytes(box / "b.ppm", b);
  ASSERT_EQ(box.Run({"a.pgm"}).status, 0);
  std::string kwz = ReadFileBytes(box / "a.kwz");
  ASSERT_EQ(kwz[4 + 11] & 0x20, 0x20) << "the record should be coded";
  const size_t middle = 20 + (Records(kwz)[0].checksum - 20) / 2;
  kwz[middle] = static_cast<char>(kwz[middle] ^ 0x10);
  WriteFileBytes(box / "a.kwz", kwz);

  RunResult r = box.Run({"-D", "-Oa", "b.ppm"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(PathExists(box / "b.ppm"));
  ASSERT_EQ(box.Run({"a.pgm"}).status, 0);  // a third image behind them

  r = box.Run({"-pnm", "a.kwz"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(Contains(r.out, "number: 1: damaged, skipped\n")) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "a.kwz: bad file!\n")) << r.out;
  EXPECT_EQ(Tail(ReadFileBytes(box / "a.pnm"), 20 * 10 * 3), Tail(b, 20 * 10 * 3));
  EXPECT_EQ(Tail(ReadFileBytes(box / "a0000.pnm"), 64 * 48), Tail(a, 64 * 48));
}

// Damage that only the checksum records reveal, a file cut where a checksum
// record or the end record should be, an end record that disagrees: reported
// with status 3, every other image restored.
TEST(CliHardeningTest, ChecksumMismatchesAndCutsAreReported) {
  const std::string grey = MakePgm(64, 48, 3, false);
  const std::string colour = MakePpm(16, 8, 4);
  const std::string last = MakePgm(40, 30, 5, false);
  KwzSandbox maker;
  WriteFileBytes(maker / "g.pgm", grey);
  WriteFileBytes(maker / "c.ppm", colour);
  WriteFileBytes(maker / "l.pgm", last);
  ASSERT_EQ(maker.Run({"-Ot", "g.pgm", "-N", "c.ppm", "-N-", "l.pgm"}).status, 0);
  const std::string whole = ReadFileBytes(maker / "t.kwz");
  const std::vector<Extent> rec = Records(whole);
  ASSERT_EQ(rec.size(), 3u);
  ASSERT_EQ(whole[rec[0].start + 4 + 11] & 0x20, 0x20);  // coded
  ASSERT_EQ(whole[rec[1].start + 4 + 11] & 0x20, 0);     // stored

  const std::vector<std::string> pixels = {Tail(grey, 64 * 48), Tail(colour, 16 * 8 * 3),
                                           Tail(last, 40 * 30)};
  struct Case {
    const char* name;
    size_t flip;       // byte to change, or npos
    size_t cut;        // length to keep
    int damaged;       // the image reported, 1-based, or 0
    bool cutShort;
  };
  const size_t none = std::string::npos;
  const Case cases[] = {
      {"stored pixel byte", rec[1].start + 20 + 7, whole.size(), 2, false},
      {"coded record's checksum", rec[0].checksum + 13, whole.size(), 1, false},
      {"stored record's checksum", rec[1].checksum + 12, whole.size(), 2, false},
      {"coded payload", rec[2].start + 40, whole.size(), 3, false},
      {"cut before the last checksum", none, rec[2].checksum, 3, false},
      {"cut before the end record", none, rec[2].end, 0, true},
      {"end record's count", rec[2].end + 12, whole.size(), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KwzSandbox box;
    std::string bytes = whole.substr(0, c.cut);
    if (c.flip != none) bytes[c.flip] = static_cast<char>(bytes[c.flip] ^ 0x04);
    WriteFileBytes(box / "t.kwz", bytes);
    const RunResult r = box.Run({"-pnm", "-D", "t.kwz"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_TRUE(EndsWith(r.out, "t.kwz: bad file!\n")) << r.out;
    EXPECT_TRUE(PathExists(box / "t.kwz"));
    if (c.damaged) {
      EXPECT_TRUE(Contains(r.out, "number: " + std::to_string(c.damaged) + ": damaged, skipped\n"))
          << r.out;
    }
    if (c.cutShort) {
      EXPECT_TRUE(Contains(r.out, "number: 3: file cut short after it\n")) << r.out;
    }
    // The other images come back, in order.
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
      if (i + 1 != c.damaged) expected.push_back(pixels[i]);
    }
    const char* names[] = {"t.pnm", "t0000.pnm", "t0001.pnm", "t0002.pnm"};
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(Tail(ReadFileBytes(box / names[i]), expected[i].size()), expected[i]) << names[i];
    }
    EXPECT_FALSE(PathExists(box / names[expected.size()]));
  }
}

// An append to an archive whose last record is torn (its write cut short)
// cuts the torn bytes off, says how many, and appends: the archive is then
// the one an unbroken run makes. Other damage met on the way to the end
// refuses the append with a line saying what was found, and leaves the file.
TEST(CliHardeningTest, AppendAfterATornTailOrDamage) {
  KwzSandbox box;
  WriteFileBytes(box / "a.pgm", MakePgm(64, 48, 1, false));
  WriteFileBytes(box / "b.pgm", MakePgm(40, 30, 2, false));
  ASSERT_EQ(box.Run({"a.pgm"}).status, 0);
  const std::string one = ReadFileBytes(box / "a.kwz");
  ASSERT_EQ(box.Run({"-Oa", "b.pgm"}).status, 0);
  const std::string two = ReadFileBytes(box / "a.kwz");
  const std::vector<Extent> rec = Records(two);
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[1].start, one.size() - 24);  // in place of the first end record
  ASSERT_GT(rec[1].checksum, rec[1].start + 25);

  // Torn in the second record's head, payload, checksum record, and the
  // second record whole without its checksum record.
  for (const size_t keep : {rec[1].start + 10, rec[1].start + 25, rec[1].checksum + 6,
                            rec[1].checksum}) {
    SCOPED_TRACE(keep);
    WriteFileBytes(box / "a.kwz", two.substr(0, keep));
    const RunResult r = box.Run({"-Oa", "b.pgm"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "a.kwz: the " + std::to_string(keep - rec[1].start) +
                                    " bytes of a torn record at its end were cut off\n"))
        << r.out;
    EXPECT_TRUE(ReadFileBytes(box / "a.kwz") == two);
  }

  // A checksum record out of place in the middle: refused, nothing appended.
  std::string damaged = two;
  damaged[rec[0].checksum + 5] ^= 0x01;  // its tag
  WriteFileBytes(box / "a.kwz", damaged);
  const RunResult r = box.Run({"-Oa", "b.pgm"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(ReasonBefore(r.out, "a.kwz", "a.kwz: bad file!"),
            "image record 1 at byte 0 is damaged (not followed by its checksum record), "
            "nothing appended")
      << r.out;
  EXPECT_TRUE(ReadFileBytes(box / "a.kwz") == damaged);
}

// A slow-coded record damaged inside a range-coded section, its framing and
// its checksum intact (the checksum recomputed, as a damaged copy made by a
// writer might carry): the decoder reports it like any other damaged
// record, so the images around it come back and the run ends with status 3.
// The start marker of the section is among the damage: a missing marker
// once ended the whole run at once.
TEST(CliHardeningTest, DamagedSlowRecordIsSkippedLikeAnyOther) {
  const std::string pgm[3] = {MakePgm(64, 48, 7, false), MakePgm(48, 40, 8, false),
                              MakePgm(40, 30, 9, false)};
  KwzSandbox maker;
  for (int i = 0; i < 3; ++i) WriteFileBytes(maker / ("p" + std::to_string(i) + ".pgm"), pgm[i]);
  ASSERT_EQ(maker.Run({"-S", "-Ot", "p0.pgm", "p1.pgm", "p2.pgm"}).status, 0);
  const std::string whole = ReadFileBytes(maker / "t.kwz");
  const std::vector<Extent> rec = Records(whole);
  ASSERT_EQ(rec.size(), 3u);
  const Extent& middle = rec[1];
  ASSERT_EQ(whole[middle.start + 4 + 11] & 0x3C, 0x3C) << "slow-coded, per channel, filters";
  // The payload: maxError (4 bits) and one channel field (6 bits), then the
  // plane's range-coded section from byte 2.
  const size_t section = middle.start + 20 + 2;
  ASSERT_EQ(static_cast<uint8_t>(whole[section]), 0x97);

  for (const size_t at : {section, section + 5, (section + middle.checksum) / 2}) {
    SCOPED_TRACE(at - section);
    std::string bytes = whole;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x21);
    const uint32_t crc = Crc32c(0, bytes.data() + middle.start, middle.checksum - middle.start);
    Store32(reinterpret_cast<uint8_t*>(&bytes[middle.checksum + 12]), crc);
    KwzSandbox box;
    WriteFileBytes(box / "t.kwz", bytes);
    const RunResult r = box.Run({"-pnm", "t.kwz"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_TRUE(Contains(r.out, "number: 2: damaged, skipped\n")) << r.out;
    EXPECT_TRUE(EndsWith(r.out, "t.kwz: bad file!\n")) << r.out;
    EXPECT_EQ(Tail(ReadFileBytes(box / "t.pnm"), 64 * 48), Tail(pgm[0], 64 * 48));
    EXPECT_EQ(Tail(ReadFileBytes(box / "t0000.pnm"), 40 * 30), Tail(pgm[2], 40 * 30));
    EXPECT_FALSE(PathExists(box / "t0001.pnm"));
  }
}

// -D deletes a source only once its record has been read back and decoded:
// near-losslessly within the bound; never when the write failed.
TEST(CliHardeningTest, DeleteAfterVerifiedWriteOnly) {
  KwzSandbox box;
  const std::string pgm = MakePgm(64, 64, 6, true);
  WriteFileBytes(box / "n.pgm", pgm);
  RunResult r = box.Run({"-D", "-E3", "n.pgm"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(PathExists(box / "n.pgm"));
  r = box.Run({"-pnm", "n.kwz"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string back = Tail(ReadFileBytes(box / "n.pnm"), 64 * 64);
  const std::string source = Tail(pgm, 64 * 64);
  int worst = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    worst = std::max(worst, std::abs(int{static_cast<uint8_t>(back[i])} -
                                     int{static_cast<uint8_t>(source[i])}));
  }
  EXPECT_LE(worst, 3);
  EXPECT_GT(worst, 0);  // the test means the near-lossless path

  // A file-size limit makes the append fail: "Write error", status 5, the
  // source stays and the archive the run made is gone again.
  WriteFileBytes(box / "big.pgm", MakePgm(200, 200, 7, true));
  r = Shell(box, "ulimit -f 8 && trap '' XFSZ && exec ./kwz -D -N big.pgm");
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "Write error for file big.kwz\n")) << r.out;
  EXPECT_TRUE(PathExists(box / "big.pgm"));
  EXPECT_FALSE(PathExists(box / "big.kwz"));
  // An archive that holds records is left byte for byte as it was.
  WriteFileBytes(box / "small.pgm", MakePgm(16, 16, 3, true));
  ASSERT_EQ(box.Run({"-Obig", "small.pgm"}).status, 0);
  const std::string held = ReadFileBytes(box / "big.kwz");
  ASSERT_FALSE(held.empty());
  r = Shell(box, "ulimit -f 8 && trap '' XFSZ && exec ./kwz -N big.pgm");
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_TRUE(ReadFileBytes(box / "big.kwz") == held);
}

// A name taken by a dangling link is never written through: an image gets
// the next numbered name, an archive output is refused, an archived file
// replaces the link itself after the prompt.
TEST(CliHardeningTest, DanglingLinksAreNeverWrittenThrough) {
  KwzSandbox box;
  ASSERT_EQ(mkdir((box / "outside").c_str(), 0755), 0);
  WriteFileBytes(box / "a.pgm", MakePgm(16, 16, 8, false));
  ASSERT_EQ(box.Run({"a.pgm"}).status, 0);

  // Restoring an image.
  ASSERT_EQ(symlink((box / "outside/img.pnm").c_str(), (box / "a.pnm").c_str()), 0);
  RunResult r = box.Run({"-pnm", "a.kwz"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(PathExists(box / "a0000.pnm"));
  EXPECT_FALSE(PathExists(box / "outside/img.pnm"));
  ASSERT_EQ(symlink((box / "outside/img.png").c_str(), (box / "a.png").c_str()), 0);
  r = box.Run({"-png", "a.kwz"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(PathExists(box / "a0000.png"));
  EXPECT_FALSE(PathExists(box / "outside/img.png"));

  // Compressing into an archive name that is a link, dangling or not.
  WriteFileBytes(box / "b.pgm", MakePgm(16, 16, 9, false));
  ASSERT_EQ(symlink((box / "outside/arc.kwz").c_str(), (box / "b.kwz").c_str()), 0);
  r = box.Run({"b.pgm"});
  EXPECT_EQ(r.status, 6) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "Can't open file: b.kwz\n")) << r.out;
  EXPECT_FALSE(PathExists(box / "outside/arc.kwz"));
  const std::string before = ReadFileBytes(box / "a.kwz");
  ASSERT_EQ(symlink((box / "a.kwz").c_str(), (box / "c.kwz").c_str()), 0);
  WriteFileBytes(box / "c.pgm", MakePgm(16, 16, 10, false));
  r = box.Run({"c.pgm"});
  EXPECT_EQ(r.status, 6) << r.out;
  EXPECT_EQ(ReadFileBytes(box / "a.kwz"), before);

  // Restoring an archived raw file whose name is a dangling link.
  WriteFileBytes(box / "x.raw", std::string(24, '\x11'));
  ASSERT_EQ(box.Run({"-RX6Y4B1A", "x.raw"}).status, 0);
  ASSERT_EQ(std::remove((box / "x.raw").c_str()), 0);
  ASSERT_EQ(symlink((box / "outside/raw").c_str(), (box / "x.raw").c_str()), 0);
  r = box.Run({"x.kwz"}, "s");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "x.raw already exists")) << r.out;
  EXPECT_FALSE(PathExists(box / "outside/raw"));
  r = box.Run({"x.kwz"}, "o");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(PathExists(box / "outside/raw"));
  struct stat st;
  ASSERT_EQ(lstat((box / "x.raw").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFileBytes(box / "x.raw"), std::string(24, '\x11'));
}

// FIFOs and devices never stall the run: named ones cannot be opened, ones a
// wildcard matches are passed by. (timeout only guards against a hang.)
TEST(CliHardeningTest, SpecialFilesAreRefusedOrPassedBy) {
  KwzSandbox box;
  ASSERT_EQ(mkfifo((box / "p.pgm").c_str(), 0644), 0);
  WriteFileBytes(box / "a.pgm", MakePgm(16, 16, 11, false));
  RunResult r = Shell(box, "timeout 60 ./kwz p.pgm");
  EXPECT_EQ(r.status, 6) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "Can't open file: p.pgm\n")) << r.out;
  r = Shell(box, "timeout 60 ./kwz '*.pgm'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(PathExists(box / "a.kwz"));
  EXPECT_FALSE(PathExists(box / "p.kwz"));
  // An address-space limit keeps a build that reads the device from taking
  // the machine's memory.
#if defined(KWZ_SANITIZED)
  r = Shell(box, "timeout 60 ./kwz /dev/zero");
#else
  r = Shell(box, "ulimit -v 1000000 && timeout 60 ./kwz /dev/zero");
#endif
  EXPECT_EQ(r.status, 6) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "Can't open file: /dev/zero\n")) << r.out;
  // A FIFO under the name of the archive is refused too.
  ASSERT_EQ(mkfifo((box / "b.kwz").c_str(), 0644), 0);
  WriteFileBytes(box / "b.pgm", MakePgm(16, 16, 12, false));
  r = Shell(box, "timeout 60 ./kwz b.pgm");
  EXPECT_EQ(r.status, 6) << r.out;
}

// The INI file is read once, in one pass; one above 1 MB is ignored with a
// warning and never rewritten.
TEST(CliHardeningTest, IniFilesAreReadOnceAndLargeOnesIgnored) {
  KwzSandbox box;
  std::string filler;
  for (int i = 0; filler.size() < 900000; ++i) filler += "k" + std::to_string(i) + "=1\n";
  WriteFileBytes(box.iniPath(), filler + "[KWZ_Options]\nFSQ = 4\nDeleteFile = yes\n");
  RunResult r = box.Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.out, "[0,9]: 4\n")) << AfterBanner(r.out).substr(0, 200);
  EXPECT_TRUE(Contains(r.out, "Delete file after processing: enabled\n"));

  const std::string big = "[KWZ_Options]\nFSQ = 4\n" + filler + filler;
  WriteFileBytes(box.iniPath(), big);
  r = box.Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(AfterBanner(r.out).rfind("Warning: ", 0), 0u) << AfterBanner(r.out).substr(0, 200);
  EXPECT_TRUE(Contains(r.out, "kwz.ini is larger than 1 MB and is ignored\n"));
  EXPECT_TRUE(Contains(r.out, "[0,9]: 1\n"));
  WriteFileBytes(box / "a.pgm", MakePgm(16, 16, 13, false));
  r = box.Run({"-T1", "a.pgm"});
  EXPECT_EQ(r.status, 0) << r.out.substr(0, 200);
  EXPECT_EQ(ReadFileBytes(box.iniPath()), big);

  // A FIFO in its place is not waited on.
  ASSERT_EQ(std::remove(box.iniPath().c_str()), 0);
  ASSERT_EQ(mkfifo(box.iniPath().c_str(), 0644), 0);
  r = Shell(box, "timeout 60 ./kwz");
  EXPECT_EQ(r.status, 0) << r.out;
}

// -T1 rewrites a symlinked INI file through its target; the link stays.
TEST(CliHardeningTest, SymlinkedIniIsWrittenThroughItsTarget) {
  KwzSandbox box;
  ASSERT_EQ(mkdir((box / "conf").c_str(), 0755), 0);
  WriteFileBytes(box / "conf/real.ini", "; mine\n[KWZ_Options]\nFSQ = 2\n");
  ASSERT_EQ(symlink("conf/real.ini", box.iniPath().c_str()), 0);
  WriteFileBytes(box / "a.pgm", MakePgm(32, 32, 14, false));
  const RunResult r = box.Run({"-T1", "a.pgm"});
  EXPECT_EQ(r.status, 0) << r.out;
  struct stat st;
  ASSERT_EQ(lstat(box.iniPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const std::string text = ReadFileBytes(box / "conf/real.ini");
  EXPECT_EQ(text.rfind("; mine\n[KWZ_Options]\nFSQ = 2\nTemplate = ", 0), 0u) << text;
  EXPECT_EQ(ListDir(box / "conf"), std::vector<std::string>{"real.ini"});
}

// The overwrite prompt answers Quit after 64 ignored bytes from a stdin that
// is not a terminal. (timeout only guards against a hang.)
TEST(CliHardeningTest, PromptGivesUpOnEndlessIgnoredInput) {
  KwzSandbox box;
  WriteFileBytes(box / "x.raw", std::string(24, '\x22'));
  ASSERT_EQ(box.Run({"-RX6Y4B1A", "x.raw"}).status, 0);
  const RunResult r = Shell(box, "timeout 60 ./kwz x.kwz < /dev/zero");
  EXPECT_EQ(r.status, 8) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "User break!\n")) << r.out;
}

// -D keeps an archive of which not every record was restored: one holding
// only skippable records of unknown content.
TEST(CliHardeningTest, DeleteKeepsArchivesNotFullyRestored) {
  KwzSandbox box;
  std::string block("\x81\x90\x32\x30" "TAGX" "\x04\x00\x00\x00" "data", 16);
  WriteFileBytes(box / "only.kwz", block);
  RunResult r = box.Run({"-D", "only.kwz"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(PathExists(box / "only.kwz"));
  // One with an image and a foreign record is kept too; one with images and
  // their checksum records only is deleted.
  WriteFileBytes(box / "a.pgm", MakePgm(16, 16, 15, false));
  ASSERT_EQ(box.Run({"a.pgm"}).status, 0);
  const std::string plain = ReadFileBytes(box / "a.kwz");
  WriteFileBytes(box / "mixed.kwz", plain + block);
  r = box.Run({"-D", "-Omixed", "mixed.kwz", "-O", "a.kwz"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(PathExists(box / "mixed.kwz"));
  EXPECT_FALSE(PathExists(box / "a.kwz"));
}

// A grey map of a ramp with a little noise: it codes, taking a while.
std::string MakeRampPgm(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pgm += static_cast<char>((x * 3 + y + (rng() & 7)) & 255);
  }
  return pgm;
}

// Runs appending to one archive at once take turns: every run succeeds and
// every image restores. Three rounds of eight runs, to give overlaps a chance.
TEST(CliHardeningTest, ConcurrentAppendsToOneArchiveAllRestore) {
  KwzSandbox box;
  std::vector<std::string> sources;
  for (int round = 0; round < 3; ++round) {
    std::string script;
    for (int i = 0; i < 8; ++i) {
      const std::string n = std::to_string(i);
      sources.push_back(MakeRampPgm(300, 200, static_cast<uint32_t>(100 + 8 * round + i)));
      WriteFileBytes(box / ("i" + n + ".pgm"), sources.back());
      script += "(./kwz -D -Oall i" + n + ".pgm > /dev/null; echo $? > status" + n + ") & ";
    }
    const RunResult r = Shell(box, script + "wait");
    ASSERT_EQ(r.status, 0) << r.out;
    for (int i = 0; i < 8; ++i) {
      const std::string n = std::to_string(i);
      EXPECT_EQ(ReadFileBytes(box / ("status" + n)), "0\n") << "round " << round << " run " << n;
      EXPECT_FALSE(PathExists(box / ("i" + n + ".pgm")));
    }
  }
  const RunResult r = box.Run({"-pnm", "all.kwz"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> restored;
  for (const std::string& name : ListDir(box.dir())) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".pnm") {
      restored.push_back(Tail(ReadFileBytes(box / name), 300 * 200));
    }
  }
  for (std::string& s : sources) s = Tail(s, 300 * 200);
  std::sort(restored.begin(), restored.end());
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(restored, sources);
}

// Messages 5 and 6 from the file system's side.
TEST(CliHardeningTest, OutputsThatCannotBeOpenedOrWritten) {
  KwzSandbox box;
  WriteFileBytes(box / "a.pgm", MakePgm(16, 16, 16, false));
  RunResult r = box.Run({"-Onodir/x", "a.pgm"});
  EXPECT_EQ(r.status, 6) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "Can't open file: nodir/x.kwz\n")) << r.out;

  ASSERT_EQ(box.Run({"a.pgm"}).status, 0);
  r = box.Run({"-Onodir/x", "a.kwz"});
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "Write error for file nodir/x.bmp\n")) << r.out;
}

// Runs as the unprivileged user "nobody" when the tests run as root, so that
// permission bits bind.
RunResult RunUnprivileged(const KwzSandbox& box, const std::vector<std::string>& args,
                          const std::string& in = "") {
  std::vector<std::string> argv;
  if (geteuid() == 0) {
    argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  }
  argv.push_back(box.binary());
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, box.dir(), in, true);
}

// Gives the sandbox and everything in it to "nobody" when running as root.
void HandToNobody(const KwzSandbox& box) {
  if (geteuid() != 0) return;
  ASSERT_EQ(chown(box.dir().c_str(), 65534, 65534), 0);
  for (const std::string& name : ListDir(box.dir())) {
    ASSERT_EQ(lchown((box / name).c_str(), 65534, 65534), 0);
  }
}

TEST(CliHardeningTest, ReadOnlyFilesAsAnUnprivilegedUser) {
  if (geteuid() == 0 && !HaveTool("setpriv")) GTEST_SKIP() << "setpriv not installed";
  KwzSandbox box;
  // A read-only raw file, archived; then a read-only file of the same name.
  WriteFileBytes(box / "x.raw", std::string(24, '\x33'));
  ASSERT_EQ(chmod((box / "x.raw").c_str(), 0444), 0);
  ASSERT_EQ(box.Run({"-RX6Y4B1A", "x.raw"}).status, 0);
  ASSERT_EQ(std::remove((box / "x.raw").c_str()), 0);
  WriteFileBytes(box / "x.raw", "old");
  // An INI file that may not be written.
  const std::string ini = "[KWZ_Options]\nTemplate = 5\n";
  WriteFileBytes(box.iniPath(), ini);
  WriteFileBytes(box / "a.pgm", MakePgm(32, 32, 17, false));
  HandToNobody(box);
  ASSERT_EQ(chmod(box.iniPath().c_str(), 0444), 0);
  ASSERT_EQ(chmod((box / "x.raw").c_str(), 0444), 0);

  // -T1 cannot store the template: the INI file stays as it was, the run goes on.
  RunResult r = RunUnprivileged(box, {"-T1", "a.pgm"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(box.iniPath()), ini);
  // The read-only file is replaced after O and is read-only again.
  r = RunUnprivileged(box, {"x.kwz"}, "o");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(box / "x.raw"), std::string(24, '\x33'));
  struct stat st;
  ASSERT_EQ(stat((box / "x.raw").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0200, 0u);
}

}  // namespace
}  // namespace kwz::test
