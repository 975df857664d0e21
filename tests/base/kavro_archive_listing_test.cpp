/*
 * Checks the listing tree behind an archive: building it through a cursor, saving it as an XML
 * document, and loading such a document back. The tests add entries at the cursor, move the cursor
 * by name or by path, then compare the tree, the saved bytes or the return codes, where 0 is
 * success and 1 is failure. Loaded trees are flattened to text by a recursive helper so that a
 * whole tree can be compared in one expectation. Very deep trees are kept away from that helper
 * and judged by path length and tag counts instead.
 */
#include "base/kavro_archive_listing.h"

#include <gtest/gtest.h>

#include <string>

#include "base/ansi.h"
#include "base/faulty_file.h"
#include "base/jis_encoding.h"
#include "base/kavro_archive.h"
#include "base/memory_file.h"

namespace {

// The length is passed along with the pointer, so the text does not depend on a terminating zero
// or on the file's current position.
std::string FileText(EMemoryFile& file) {
  return std::string(reinterpret_cast<const char*>(file.GetData()), file.GetLength());
}

// Adding an entry leaves the cursor in place; a new directory has to be entered by a separate call
// before entries can go into it.
TEST(KAVROArchiveListing, CursorMovesByNameAndByPath) {
  KAVROArchiveListing listing;
  EXPECT_EQ(listing.GetCurrentPath().GetLength(), 0u);
  ASSERT_EQ(listing.AddFile("top.txt", KAVRO_ENCODING_RAW, nullptr), 0);
  ASSERT_EQ(listing.AddDirectory("image"), 0);
  // Names match without regard to case, but the path keeps the spelling used when adding: "IMAGE"
  // and then "Bg" give "image\bg\".
  ASSERT_EQ(listing.EnterDirectory("IMAGE"), 0);
  ASSERT_EQ(listing.AddDirectory("bg"), 0);
  ASSERT_EQ(listing.EnterDirectory("Bg"), 0);
  ASSERT_EQ(listing.AddFile("title.pxf", KAVRO_ENCODING_KAVRO_CRYPT, "phrase"), 0);
  EXPECT_STREQ(listing.GetCurrentPath().GetText(), "image\\bg\\");
  EXPECT_EQ(listing.EnterDirectory("title.pxf"), 1);  // a file is no directory

  ASSERT_EQ(listing.LeaveDirectory(), 0);
  ASSERT_EQ(listing.LeaveDirectory(), 0);
  EXPECT_EQ(listing.LeaveDirectory(), 1);  // the root has no parent
  EXPECT_EQ(listing.SetCurrentPath("image/BG"), 0);
  // Reading a child through the cursor shows that the path call moved the cursor itself and did
  // not merely change the path text.
  EXPECT_STREQ(listing.GetCurrentDirectory().children.GetAt(0)->name.GetText(), "title.pxf");
  // A missing component leaves the cursor where it was.
  EXPECT_EQ(listing.SetCurrentPath("image\\sound"), 1);
  EXPECT_STREQ(listing.GetCurrentPath().GetText(), "image\\bg\\");
  // Leading, doubled and trailing separators add no components. The path is resolved from the
  // root: the cursor stood in image\bg and ends in image, not in an image below bg.
  EXPECT_EQ(listing.SetCurrentPath("\\\\image\\\\"), 0);
  EXPECT_STREQ(listing.GetCurrentPath().GetText(), "image\\");
  EXPECT_EQ(listing.SetCurrentPath(""), 0);
  EXPECT_EQ(listing.GetCurrentPath().GetLength(), 0u);

  const KAVROArchiveListing::Entry& root = listing.GetRoot();
  ASSERT_EQ(root.children.GetCount(), 2u);
  // Attribute 0 marks a file and 16 (0x10) a directory; the text helper below relies on nonzero
  // meaning directory.
  EXPECT_EQ(root.children.GetAt(0)->attribute, 0u);
  EXPECT_EQ(root.children.GetAt(1)->attribute, 16u);
  const KAVROArchiveListing::Entry* title = root.children.GetAt(1)->children.GetAt(0)->children.GetAt(0);
  EXPECT_EQ(title->encoding, KAVRO_ENCODING_KAVRO_CRYPT);
  EXPECT_STREQ(title->pass_phrase.GetText(), "phrase");
}

TEST(KAVROArchiveListing, SavesAShiftJISDocumentOfFilesAndDirectories) {
  KAVROArchiveListing listing;
  ASSERT_EQ(listing.AddFile("readme.txt", KAVRO_ENCODING_RAW, nullptr), 0);
  ASSERT_EQ(listing.AddDirectory(base::AnsiLiteral(u8"画像")), 0);
  ASSERT_EQ(listing.EnterDirectory(base::AnsiLiteral(u8"画像")), 0);
  ASSERT_EQ(listing.AddFile("title.pxf", KAVRO_ENCODING_KAVRO_CRYPT, "a<b"), 0);
  ASSERT_EQ(listing.AddDirectory("empty"), 0);
  ASSERT_EQ(listing.LeaveDirectory(), 0);
  // An empty pass phrase and a null one come out alike in the document, as an empty password
  // attribute.
  ASSERT_EQ(listing.AddFile("code.vs", KAVRO_ENCODING_KAVRO_CODE, ""), 0);
  ASSERT_EQ(listing.AddFile("odd", 0x1234, nullptr), 0);

  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  ASSERT_EQ(listing.Save(file), 0);
  // Entries in the order added, attributes in name order, the directory
  // name in Shift-JIS bytes; an unknown code is written as raw.
  const std::string expected = std::string("<?xml version=\"1.0\" encoding=\"") + tnlEncodingName(0) +
                               "\"?>\r\n"
                               "<file encoding=\"raw\" name=\"readme.txt\" password=\"\"/>\r\n"
                               "<directory name=\"\x89\xe6\x91\x9c\">\r\n"
                               "\t<file encoding=\"kavro_crypt\" name=\"title.pxf\" password=\"a&lt;b\"/>\r\n"
                               "\t<directory name=\"empty\"/>\r\n"
                               "</directory>\r\n"
                               "<file encoding=\"kavro_code\" name=\"code.vs\" password=\"\"/>\r\n"
                               "<file encoding=\"raw\" name=\"odd\" password=\"\"/>\r\n";
  EXPECT_EQ(FileText(file), expected);

  test::FaultyFile full;
  // The document is longer than 60 bytes, so the budget runs out partway and Save has to pass the
  // failed write on as 1.
  full.write_budget = 60;
  EXPECT_EQ(listing.Save(full), 1);
}

// The listing as text: each entry on a line, indented by its depth.
std::string Outline(const KAVROArchiveListing::Entry& directory, int depth = 0) {
  // Calls itself once per directory level, so it suits shallow trees only. A directory prints as
  // its name and "/", a file as name, decimal encoding code and bracketed pass phrase, so "
  // inner/" is a directory one level down.
  std::string text;
  for (uint32_t i = 0; i < directory.children.GetCount(); ++i) {
    const KAVROArchiveListing::Entry& entry = *directory.children.GetAt(i);
    text += std::string(static_cast<size_t>(depth), ' ') + entry.name.GetText();
    if (entry.attribute != 0) {
      text += "/\n" + Outline(entry, depth + 1);
    } else {
      text += " " + std::to_string(entry.encoding) + " [" + entry.pass_phrase.GetText() + "]\n";
    }
  }
  return text;
}

TEST(KAVROArchiveListing, LoadsFilesAndDirectoriesAndPassesOverTheRest) {
  // Covers the lenient cases: element and encoding names in any case, the unknown encoding "zip"
  // read as raw while its password is kept, and absent attributes read as raw with no pass phrase.
  // Nothing inside the unknown group element reaches the tree, not even its file and directory.
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<!-- made by hand -->\r\n"
      "<FILE name=\"caps.vs\" encoding=\"KAVRO_CODE\"/>\r\n"
      "<file name=\"zip.bin\" encoding=\"zip\" password=\"p\"/>\r\n"
      "<file name=\"plain.txt\"/>\r\n"
      "<directory name=\"\xE7\x94\xBB\xE5\x83\x8F\">\r\n"
      "  text between elements\r\n"
      "  <file name=\"bg.pxf\" encoding=\"bshf_crypt\" password=\"secret\"/>\r\n"
      "  <directory name=\"inner\"><file name=\"deep\" encoding=\"kavro_crypt\"/></directory>\r\n"
      "</directory>\r\n"
      "<group><file name=\"hidden\"/><directory name=\"also hidden\"/></group>\r\n"
      "<file name=\"last\" encoding=\"raw\"/>\r\n";
  EMemoryFile file;
  file.Open(document.data(), static_cast<uint32_t>(document.size()));
  file.Seek(10, TNL_SEEK_BEGIN);  // read from the start whatever the position
  KAVROArchiveListing listing;
  // Load has to replace this tree, not add to it, and bring the cursor back to the root, since the
  // directory it stands in goes away.
  ASSERT_EQ(listing.AddFile("stale", 0, nullptr), 0);
  ASSERT_EQ(listing.AddDirectory("old"), 0);
  ASSERT_EQ(listing.EnterDirectory("old"), 0);
  ASSERT_EQ(listing.Load(file), 0);
  EXPECT_EQ(listing.GetCurrentPath().GetLength(), 0u);
  // The UTF-8 name arrives in the system's code page.
  const std::string expected = std::string() +
                               "caps.vs 2147483664 []\n"
                               "zip.bin 0 [p]\n"
                               "plain.txt 0 []\n" +
                               base::AnsiLiteral(u8"画像") +
                               "/\n"
                               " bg.pxf 1073741824 [secret]\n"
                               " inner/\n"
                               "  deep 3221225488 []\n"
                               "last 0 []\n";
  EXPECT_EQ(Outline(listing.GetRoot()), expected);
  EXPECT_EQ(listing.SetCurrentPath("\x89\xe6\x91\x9c\\INNER"), 0);

  // Saved and loaded again, the tree is the same.
  EMemoryFile saved;
  ASSERT_EQ(saved.Create(0), 0);
  ASSERT_EQ(listing.Save(saved), 0);
  KAVROArchiveListing again;
  // The saved file is not rewound first. This load also reads the declaration written by Save,
  // where the first one read a UTF-8 document.
  ASSERT_EQ(again.Load(saved), 0);
  EXPECT_EQ(Outline(again.GetRoot()), expected);
}

// A failing load still keeps the entries read so far, so each case gives both the return code and
// the number of entries at the root. Running out of text inside an element counts as success,
// while a stray slash in a tag returns 1.
TEST(KAVROArchiveListing, BrokenAndOverDeepDocumentsLoadWhatTheyCan) {
  std::string deep;
  // None of the 5000 directories is closed. The loader's depth limit lies below that number, so it
  // returns 1 and keeps the single outermost directory.
  for (int i = 0; i < 5000; ++i) deep += "<directory name=\"d\">";
  struct Case {
    const char* what;
    std::string document;
    int32_t result;
    size_t top_entries;
  } cases[] = {
      {"empty", "", 0, 0},
      {"unclosed at the end", "<file name=\"a\"/><directory name=\"b\"><file name=\"c\"", 0, 2},
      {"stray slash", "<file name=\"a\"/><directory name=\"b\"><file name=\"c\" /x></directory>", 1, 2},
      {"too deep", deep, 1, 1},
      {"not XML", "\x00\x01\xFF binary", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EMemoryFile file;
    file.Open(c.document.data(), static_cast<uint32_t>(c.document.size()));
    KAVROArchiveListing listing;
    EXPECT_EQ(listing.Load(file), c.result);
    EXPECT_EQ(listing.GetRoot().children.GetCount(), c.top_entries);
  }
}

TEST(KAVROArchiveListing, DeepTreesAreBuiltSavedAndFreedWithoutRecursion) {
  // Deep enough that a recursive free or walk would run out of stack.
  constexpr int kDepth = 200000;
  {
    KAVROArchiveListing listing;
    for (int i = 0; i < kDepth; ++i) {
      ASSERT_EQ(listing.AddDirectory("d"), 0);
      ASSERT_EQ(listing.EnterDirectory("d"), 0);
    }
    ASSERT_EQ(listing.AddFile("leaf", 0, nullptr), 0);
    // Each level adds "d\" to the path, two bytes, which makes 400000 in all.
    EXPECT_EQ(listing.GetCurrentPath().GetLength(), 2u * kDepth);
    // The cursor stands in the deepest directory here, so Clear has to reset it to the root as
    // well as free the tree.
    listing.Clear();
    EXPECT_EQ(listing.GetRoot().children.GetCount(), 0u);
    EXPECT_EQ(listing.GetCurrentPath().GetLength(), 0u);
  }
  KAVROArchiveListing listing;
  // Each line is indented by one tab per level, so the output grows with the square of the depth:
  // 1000 levels take about a million tabs, 200000 would take about 40 billion.
  constexpr int kSavedDepth = 1000;
  for (int i = 0; i < kSavedDepth; ++i) {
    ASSERT_EQ(listing.AddDirectory("d"), 0);
    ASSERT_EQ(listing.EnterDirectory("d"), 0);
  }
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  ASSERT_EQ(listing.Save(file), 0);
  const std::string text = FileText(file);
  // Searching for "<directory" does not hit closing tags, because those have a slash after the
  // bracket.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<directory"), size_t{kSavedDepth});
  EXPECT_EQ(count("</directory>"), size_t{kSavedDepth - 1});  // the deepest one is empty
  // The tag has 12 characters and the line end 2, which gives 14.
  EXPECT_EQ(text.substr(text.size() - 14), "</directory>\r\n");
}

}  // namespace
