// XML reading: a 10 MB UTF-8 document, written by our own writer from a
// listing-like tree, read into a description tree, against expat building a
// tree of the same shape (tags, attributes, text) in standard containers.
// expat without handlers, which only tokenises, is shown for scale. Also the
// path and attribute lookups a configuration gets at start-up.
//
// Both sides read into memory fresh from the system, as a program reading
// its configuration does: the C library keeps what a tree gave back for the
// next one unless told to return it, while the system's heap returns empty
// regions itself, so between rounds the C library returns its free memory
// too (with it, expat's tree took about 1 000 page faults a round against
// our 27 000).
#include <expat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/description.h"
#include "base/memory_file.h"
#include "base/stream_buffer.h"
#include "compare.h"

namespace {

constexpr size_t kDocumentBytes = 10u << 20;

// Returns the C library's free memory to the system.
void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void AddRecord(EDescription& parent, std::mt19937& random, int serial) {
  static const char16_t* kWords[] = {
      u"alpha", u"\u65e5\u672c\u8a9e", u"button", u"\u3042\u3044\u3046", u"frame", u"1024", u"sprite"};
  auto* record = new EDescription;
  record->SetTag(u"record");
  record->SetAttrInteger(u"id", serial);
  record->SetAttrString(u"name", kWords[random() % 7]);
  record->SetAttrInteger(u"flags", static_cast<int32_t>(random()));
  parent.AddContent(record);
  for (int i = 0; i < 3; ++i) {
    auto* item = new EDescription;
    item->SetTag(i == 0 ? u"caption" : u"item");
    item->SetAttrInteger(u"x", static_cast<int32_t>(random() % 640));
    item->SetAttrInteger(u"y", static_cast<int32_t>(random() % 480));
    auto* text = new EDescription;
    std::u16string words;
    for (int w = 0; w < 4; ++w) words += std::u16string(kWords[random() % 7]) + u" ";
    text->SetText(words.c_str());
    item->AddContent(text);
    record->AddContent(item);
  }
}

const std::string& Document() {
  static const std::string document = [] {
    std::mt19937 random(1);
    EDescription root;
    root.SetTag(u"listing");
    auto written = [&] {
      EMemoryFile file;
      file.Create(0);
      root.WriteDescription(file, 0, EDescription::kEscapeAuto, 1);
      return std::string(reinterpret_cast<const char*>(file.GetData()), file.GetLength());
    };
    // A sample tells the size of a record; then the whole document at once.
    constexpr int kSample = 256;
    for (int serial = 0; serial < kSample; ++serial) AddRecord(root, random, serial);
    const size_t records = kDocumentBytes / (written().size() / kSample) + 1;
    for (size_t serial = kSample; serial < records; ++serial) AddRecord(root, random, static_cast<int>(serial));
    return written();
  }();
  return document;
}

void DescriptionRead(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    state.PauseTiming();
    EStreamBuffer bytes(document.data(), static_cast<uint32_t>(document.size()));
    auto tree = std::make_unique<EDescription>();
    state.ResumeTiming();
    if (tree->ReadDescription(bytes, EDescription::kEscapeAuto, 0) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(tree->GetContentCount());
    state.PauseTiming();
    tree.reset();
    ReturnFreeMemory();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

// expat's side: a node with what the description keeps.
struct Node {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<std::unique_ptr<Node>> children;
};

struct TreeBuilder {
  Node root;
  std::vector<Node*> open{&root};

  static void Start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<TreeBuilder*>(data);
    auto node = std::make_unique<Node>();
    node->tag = name;
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) node->attributes.emplace_back(a[0], a[1]);
    Node* raw = node.get();
    self->open.back()->children.push_back(std::move(node));
    self->open.push_back(raw);
  }
  static void End(void* data, const XML_Char*) { static_cast<TreeBuilder*>(data)->open.pop_back(); }
  static void Text(void* data, const XML_Char* text, int length) {
    Node* parent = static_cast<TreeBuilder*>(data)->open.back();
    if (parent->children.empty() || !parent->children.back()->tag.empty()) {
      parent->children.push_back(std::make_unique<Node>());
    }
    parent->children.back()->text.append(text, static_cast<size_t>(length));
  }
};

void ExpatRead(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    auto builder = std::make_unique<TreeBuilder>();
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, builder.get());
    XML_SetElementHandler(parser, TreeBuilder::Start, TreeBuilder::End);
    XML_SetCharacterDataHandler(parser, TreeBuilder::Text);
    if (XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) != XML_STATUS_OK) {
      state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
    }
    benchmark::DoNotOptimize(builder->root.children.size());
    XML_ParserFree(parser);
    state.PauseTiming();
    builder.reset();
    ReturnFreeMemory();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

void ExpatTokensOnly(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) != XML_STATUS_OK) {
      state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
    }
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

// A configuration-sized tree: a few sections of a few dozen settings, as
// values in attributes and in child texts.
void PathAndAttributeAccess(benchmark::State& state) {
  EDescription root;
  const char16_t* sections[] = {u"display", u"script", u"archive", u"envvar", u"module", u"save_dir"};
  for (const char16_t* section : sections) {
    for (int i = 0; i < 30; ++i) {
      std::u16string name = u"key" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                            std::u16string(1, static_cast<char16_t>(u'0' + i / 26));
      root.SetPathInteger((std::u16string(u"config\\") + section).c_str(), name.c_str(), i * 1000);
    }
    root.SetPathString((std::u16string(u"config\\") + section).c_str(), u"long",
                       u"a text longer than thirty-two characters goes to a child element");
  }
  int64_t sum = 0;
  for (auto _ : state) {
    for (const char16_t* section : sections) {
      const std::u16string path = std::u16string(u"config\\") + section;
      sum += root.GetPathInteger(path.c_str(), u"keyq0", 0);
      sum += root.GetPathString(path.c_str(), u"long", u"").GetLength();
      sum += root.FindPath(path.c_str())->GetAttrInteger(u"keyz0", 0);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 3 * static_cast<int64_t>(std::size(sections)));
}

}  // namespace

BENCHMARK(PathAndAttributeAccess);
BENCHMARK(DescriptionRead)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ExpatRead)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ExpatTokensOnly)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  std::printf("document: %zu bytes of UTF-8\n", Document().size());
  return bench::RunAndCompare(argc, argv, {{"DescriptionRead", "ExpatRead"}, {"DescriptionRead", "ExpatTokensOnly"}});
}
