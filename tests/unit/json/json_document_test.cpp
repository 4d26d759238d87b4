// SPDX-License-Identifier: MIT
#include "json/json_document.h"

#include <gtest/gtest.h>

#include <thread>

#include "json/json_path.h"
#include "json_test_util.h"

namespace rd {
namespace {

using json::testing::dump;
using json::testing::parsed;

// Each expected segment is written as {index step, index, name}. A backslash escapes '.', '[', ']'
// and itself, while before any other character it stays ("a\\xb" is one name). Empty names between
// dots are dropped. An unclosed bracket reads its digits as a name ("a[1" gives a, then 1). An
// index takes its leading digits with any sign, or 0 when there are none ("a[12x]" gives 12,
// "a[x]" gives 0). A stray ']' drops everything read before it, so "ab]c" leaves only c.
TEST(JsonPath, Segments) {
  using json::PathSegment;
  struct Case {
    std::u16string path;
    std::vector<PathSegment> expected;
  } cases[] = {
      {u"RData[0]", {{false, 0, u"RData"}, {true, 0, {}}}},
      {u"a.b[2][0].c", {{false, 0, u"a"}, {false, 0, u"b"}, {true, 2, {}}, {true, 0, {}}, {false, 0, u"c"}}},
      {u"a\\.b", {{false, 0, u"a.b"}}},
      {u"a\\[1\\]", {{false, 0, u"a[1]"}}},
      {u"a\\\\b", {{false, 0, u"a\\b"}}},
      {u"a\\xb", {{false, 0, u"a\\xb"}}},
      {u"[1]", {{true, 1, {}}}},
      {u"..a..b.", {{false, 0, u"a"}, {false, 0, u"b"}}},
      {u"a[1]b", {{false, 0, u"a"}, {true, 1, {}}, {false, 0, u"b"}}},
      {u"a[1", {{false, 0, u"a"}, {false, 0, u"1"}}},
      {u"a[-3]", {{false, 0, u"a"}, {true, -3, {}}}},
      {u"a[x]", {{false, 0, u"a"}, {true, 0, {}}}},
      {u"a[12x]", {{false, 0, u"a"}, {true, 12, {}}}},
      {u"ab]c", {{false, 0, u"c"}}},
      {u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(json::split_path(c.path), c.expected) << json::testing::utf8(c.path);
}

// A default-constructed document holds no root. Reads give empty values, kind Raw, count 0 and
// handle 0, and a setter answers false instead of making a root. Reset() is what gives it an empty
// Object root.
TEST(JsonDocumentRead, FreshAndEmptyDocuments) {
  JsonDocument empty;
  EXPECT_EQ(empty.GetString("Code"), "");
  EXPECT_EQ(empty.GetKind(), JsonKind::Raw);
  EXPECT_EQ(empty.GetCount(), 0);
  EXPECT_EQ(empty.ToJson(), "");
  EXPECT_TRUE(empty.GetNode("a").IsEmpty());
  EXPECT_FALSE(empty.SetString("a", "x"));
  EXPECT_EQ(empty.GetHandle(), 0u);

  JsonDocument doc;
  EXPECT_TRUE(doc.Reset());
  EXPECT_EQ(doc.GetKind(), JsonKind::Object);
  EXPECT_EQ(doc.GetCount(), 0);
  // GetKind() with no path reads the root, but Exists needs at least one segment to look up, so an
  // empty path is never found.
  EXPECT_FALSE(doc.Exists(""));  // no segments
  EXPECT_EQ(doc.ToJson(), "{}");
}

// Index steps work on both kinds: on an Array they pick an element, and on an Object they pick the
// nth member in its order, so [0] here is RData and [1] is the member "a.b".
TEST(JsonDocumentRead, PathsOverAParsedAnswer) {
  JsonDocument doc = parsed("{'RData':['x','y'],'a.b':1,'n':{'k':true}}");
  EXPECT_EQ(doc.GetCount("RData"), 2);
  EXPECT_EQ(doc.GetKind("RData[1]"), JsonKind::String);
  EXPECT_EQ(doc.GetString("RData[1]"), "y");
  EXPECT_FALSE(doc.Exists("RData.1"));  // a name step on an Array
  EXPECT_FALSE(doc.Exists("RData[2]"));
  EXPECT_FALSE(doc.Exists("RData[-1]"));
  EXPECT_TRUE(doc.Exists("RData[0]"));
  EXPECT_EQ(doc.GetString("[0][1]"), "y");  // an index on an Object counts members
  EXPECT_EQ(doc.GetInteger("[1]"), 1);
  // Only the escaped dot reaches the member named "a.b". Unescaped, the path looks for a member b
  // inside a member a, which is not there.
  EXPECT_EQ(doc.GetInteger("a\\.b"), 1);
  EXPECT_FALSE(doc.Exists("a.b"));
  EXPECT_TRUE(doc.GetLogical("n.k"));
  // GetName gives the name the reached node has in its parent Object. Array elements and the root
  // have none.
  EXPECT_EQ(doc.GetName("n.k"), "k");
  EXPECT_EQ(doc.GetName("RData[0]"), "");
  EXPECT_EQ(doc.GetName(), "");
  EXPECT_EQ(doc.GetKind("missing"), JsonKind::Raw);
  // GetMember takes the name whole, never as a path.
  EXPECT_EQ(doc.GetMember("", "a.b").GetInteger(), 1);
  EXPECT_TRUE(doc.GetMember("", "RData[0]").IsEmpty());
  // GetChild steps by position from the node at the path. Position 2 is past RData's two elements,
  // so an empty document comes back.
  EXPECT_EQ(doc.GetChild("RData", 1).GetString(), "y");
  EXPECT_TRUE(doc.GetChild("RData", 2).IsEmpty());
}

TEST(JsonDocumentRead, WidePathsEndAtTheirFirstZeroUnit) {
  // A W path is WideText: what follows its first zero unit is not part of it,
  // for the reading and the creating resolution alike.
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero units in the u16string. Built from a plain literal, the
  // string would already end at the zero, and the test would prove nothing.
  const std::u16string cut = u"n.k\0.junk"s;
  const std::u16string cut_index = u"RData[1]\0[5]"s;
  const std::u16string only_zero = u"\0a"s;
  JsonDocument doc = parsed("{'RData':['x','y'],'n':{'k':true}}");
  EXPECT_TRUE(doc.ExistsW(cut));
  EXPECT_FALSE(doc.ExistsW(only_zero));                  // no segments before the zero
  // With nothing before the zero the path is empty, so GetKindW reads the root while ExistsW,
  // needing a segment, says false.
  EXPECT_EQ(doc.GetKindW(only_zero), JsonKind::Object);  // the root
  EXPECT_TRUE(doc.GetLogicalW(cut));
  EXPECT_EQ(doc.GetNameW(cut), u"k");
  EXPECT_EQ(doc.GetStringW(cut_index), u"y");
  EXPECT_EQ(doc.ToJsonW(cut_index), u"\"y\"");
  // Only RData is counted, giving its two elements; the ".n" after the zero is never looked up.
  EXPECT_EQ(doc.GetCountW(u"RData\0.n"s), 2);
  EXPECT_EQ(doc.GetParentW(cut).GetCount(), 1);

  // Creating resolution: nothing named after the zero is made.
  EXPECT_TRUE(doc.SetIntegerW(u"m\0.x.y"s, 3));
  // Both writes land inside RData's two elements. The [5] and [9] after the zeros would otherwise
  // have grown the array, and the ToJson check below shows it still holds two.
  EXPECT_TRUE(doc.SetStringW(cut_index, u"z"));
  EXPECT_TRUE(doc.SetStringW(u"RData[0]\0[9]"s, u"w"));
  EXPECT_EQ(doc.ToJson(), "{\"RData\":[\"w\",\"z\"],\"n\":{\"k\":true},\"m\":3}");
  // k goes from n, and the count of 0 after it shows no q was made on the way.
  EXPECT_TRUE(doc.RemoveMemberW(u"n\0.q"s, u"k"));
  EXPECT_EQ(doc.GetCount("n"), 0);
  // The node reached is RData itself; its count staying 2 shows no element 3 was created.
  EXPECT_FALSE(doc.GetNodeW(u"RData\0[3]"s).IsEmpty());
  EXPECT_EQ(doc.GetCount("RData"), 2);
}

TEST(JsonDocumentRead, ValueReadersConvertOnlyBetweenNumbers) {
  JsonDocument doc = parsed(
      "{'i':42,'s':'1.5','r':2.9,'m':-2.9,'big':4294967297,'raw':abc,'t':true,'f':false,'z':null,"
      "'huge':1e300}");
  EXPECT_EQ(doc.GetString("i"), "");
  EXPECT_EQ(doc.GetValueText("i"), "42");
  EXPECT_EQ(doc.GetValueText("s"), "");
  EXPECT_EQ(doc.GetValueText("z"), "null");
  EXPECT_EQ(doc.GetValueText("t"), "true");
  EXPECT_EQ(doc.GetReal("s"), 0.0);
  EXPECT_EQ(doc.GetReal("i"), 42.0);
  EXPECT_EQ(doc.GetInteger64("r"), 2);
  EXPECT_EQ(doc.GetInteger64("m"), -2);
  // 4294967297 is 2^32 + 1. GetInteger gives 1, the value of its low 32 bits, while GetInteger64
  // keeps it whole.
  EXPECT_EQ(doc.GetInteger("big"), 1);
  EXPECT_EQ(doc.GetInteger64("big"), 4294967297);
  EXPECT_EQ(doc.GetInteger64("huge"), INT64_MAX);  // saturates
  // The bare word abc is kept as a Raw node whose value text is the word itself.
  EXPECT_EQ(doc.GetKind("raw"), JsonKind::Raw);
  EXPECT_EQ(doc.GetValueText("raw"), "abc");
  EXPECT_TRUE(doc.GetLogical("t"));
  EXPECT_FALSE(doc.GetLogical("f"));
  EXPECT_FALSE(doc.GetLogical("i"));
  EXPECT_EQ(doc.GetInteger64("s"), 0);
}

// A copy shares the tree, so a setter on it shows through first. Reset gives only the copy a new
// root, and first keeps the tree it had.
TEST(JsonDocumentRead, CopiesShareTheTreeAndResetStartsANewRoot) {
  JsonDocument first = parsed("{'a':'x'}");
  JsonDocument copy = first;
  EXPECT_TRUE(copy.SetString("a", "y"));
  EXPECT_EQ(first.GetString("a"), "y");
  EXPECT_TRUE(copy.Reset("{'b':1}"));
  EXPECT_EQ(first.ToJson(), "{\"a\":\"y\"}");
  EXPECT_EQ(copy.ToJson(), "{\"b\":1}");
  // Parse keeps the root node: every sharer sees the new content.
  JsonDocument sharer = first;
  EXPECT_TRUE(first.Parse("[1,2]"));
  EXPECT_EQ(sharer.ToJson(), "[1,2]");
  // Even a failed Parse changes the shared root: after "[1," every sharer sees an empty Array.
  EXPECT_FALSE(first.Parse("[1,"));
  EXPECT_EQ(sharer.GetKind(), JsonKind::Array);
  EXPECT_EQ(sharer.GetCount(), 0);
  // Handles let two documents hold one root.
  JsonDocument other;
  // SetHandle with first's handle makes other share first's root. The SetHandle(0) below leaves
  // the handle as it was.
  other.SetHandle(first.GetHandle());
  EXPECT_TRUE(other.Parse("{'q':1}"));
  EXPECT_EQ(first.GetInteger("q"), 1);
  other.SetHandle(0);
  EXPECT_EQ(other.GetHandle(), first.GetHandle());
  // Moves take the reference along.
  JsonDocument moved = std::move(other);
  EXPECT_EQ(moved.GetInteger("q"), 1);
  EXPECT_TRUE(other.IsEmpty());  // NOLINT(bugprone-use-after-move)
}

TEST(JsonDocumentRead, ResetReportsTheParse) {
  JsonDocument doc;
  EXPECT_TRUE(doc.Reset(""));
  EXPECT_EQ(doc.GetKind(), JsonKind::Object);
  EXPECT_FALSE(doc.Reset("[1,]"));
  EXPECT_EQ(doc.GetKind(), JsonKind::Array);
  EXPECT_TRUE(doc.ResetW(u"{'\\u0041':1}", true));
  EXPECT_EQ(doc.GetInteger("A"), 1);
}

TEST(JsonDocumentRead, ParentsAndChildren) {
  JsonDocument doc = parsed("{'RData':['x','y'],'o':{},'e':[]}");
  // The root has no parent. GetParent with a path returns a document sharing the parent node, with
  // the same handle as GetNode gives.
  EXPECT_TRUE(doc.GetParent().IsEmpty());
  JsonDocument parent = doc.GetParent("RData[0]");
  EXPECT_EQ(parent.GetKind(), JsonKind::Array);
  EXPECT_EQ(parent.GetHandle(), doc.GetNode("RData").GetHandle());

  // GetChildren fills the vector with documents that share each element, so writing through
  // children[0] changes doc. For an empty container it returns 0 and leaves the vector untouched.
  std::vector<JsonDocument> children{JsonDocument()};
  EXPECT_EQ(doc.GetChildren("e", children), 0);
  EXPECT_EQ(children.size(), 1u);  // left as it was
  EXPECT_EQ(doc.GetChildren("RData", children), 2);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[1].GetString(), "y");
  EXPECT_TRUE(children[0].SetString("", "changed"));
  EXPECT_EQ(doc.GetString("RData[0]"), "changed");

  // GetMemberNames clears the list for an empty Object, but returns 0 and leaves the list alone
  // for an Array. On the root it lists the names in their stored order.
  std::vector<Text> names{"stale"};
  EXPECT_EQ(doc.GetMemberNames("o", names), 0);
  EXPECT_TRUE(names.empty());  // an empty object empties the list
  names = {"stale"};
  EXPECT_EQ(doc.GetMemberNames("RData", names), 0);
  EXPECT_EQ(names, std::vector<Text>{"stale"});
  EXPECT_EQ(doc.GetMemberNames("", names), 3);
  EXPECT_EQ(names, (std::vector<Text>{"RData", "o", "e"}));
}

TEST(JsonDocumentRead, TitleAnswerRoundTrip) {
  // How title generation reads the service's answer: Reset, Parse, count, write.
  const Text answer = utf8_to_gbk("{\"Code\":0,\"RData\":[\"手机 \\\"推荐\\\"\",\"B/C\",\"x\\ny\"]}");
  JsonDocument doc;
  ASSERT_TRUE(doc.Reset());
  ASSERT_TRUE(doc.Parse(answer));
  ASSERT_EQ(doc.GetCount("RData"), 3);
  EXPECT_EQ(doc.ToJson("RData[0]"), utf8_to_gbk("\"手机 \\\"推荐\\\"\""));
  EXPECT_EQ(doc.ToJson("RData[1]"), "\"B\\/C\"");
  EXPECT_EQ(doc.ToJson("RData[2]"), "\"x\\ny\"");
  EXPECT_EQ(doc.ToJson("RData[3]"), "");
  EXPECT_EQ(doc.GetString("RData[0]"), utf8_to_gbk("手机 \"推荐\""));
}

// Each New call makes a node outside the tree, with no parent. A GBK string (D6 D0) reads back as
// U+4E2D, and even a rootless document can make such nodes.
TEST(JsonDocumentRead, NewDocumentsAreFreshAndBesideTheRoot) {
  JsonDocument doc = parsed("{}");
  EXPECT_EQ(doc.NewObject().ToJson(), "{}");
  EXPECT_EQ(doc.NewArray().ToJson(), "[]");
  EXPECT_EQ(doc.NewNull().ToJson(), "null");
  EXPECT_EQ(doc.NewLogical(true).ToJson(), "true");
  EXPECT_EQ(doc.NewString("\xD6\xD0").GetStringW(), u"\u4e2d");
  EXPECT_EQ(doc.NewStringW(u"a").GetKind(), JsonKind::String);
  EXPECT_EQ(doc.NewReal(0.25).GetValueText(), "0.25");
  EXPECT_EQ(doc.NewInteger(-7).GetValueText(), "-7");
  EXPECT_TRUE(doc.NewObject().GetParent().IsEmpty());
  JsonDocument empty;
  EXPECT_EQ(empty.NewInteger(3).GetInteger(), 3);  // made on its own
}

}  // namespace
}  // namespace rd

namespace rd {
namespace {

TEST(JsonDocumentThreads, DocumentsOnWorkerThreadsAreIndependent) {
  // Title generation makes and drops its own documents on worker threads.
  auto work = [](int seed, bool* ok) {
    *ok = true;
    // Each round makes, parses and drops its own document. ok stays true only if every round reads
    // back its own k.
    for (int k = 0; k < 200; ++k) {
      JsonDocument doc;
      const std::string text = "{\"RData\":[\"" + std::to_string(seed) + "\",\"" + std::to_string(k) + "\"]}";
      *ok = *ok && doc.Reset() && doc.Parse(text) && doc.GetCount("RData") == 2 &&
            doc.ToJson("RData[1]") == "\"" + std::to_string(k) + "\"";
    }
  };
  bool ok1 = false, ok2 = false;
  // Both threads run the same loop at the same time, each checking only the documents it made
  // itself.
  std::thread first(work, 1, &ok1);
  std::thread second(work, 2, &ok2);
  first.join();
  second.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

}  // namespace
}  // namespace rd
