// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "json/json_document.h"
#include "json_test_util.h"

namespace rd {
namespace {

using json::testing::dump;
using json::testing::parsed;

// Reset gives the empty Object root that the setters need; without it they answer false.
JsonDocument fresh_object() {
  JsonDocument doc;
  doc.Reset();
  return doc;
}

// Setters make any missing step along the path: a name step makes an Object, and an index step
// makes an Array padded with nulls, so d[2] gives [N,N,L:true]. In dump output, I, F, L and N mark
// Integer, Real, Logical and null.
TEST(JsonEdit, SettersMakeThePathOnTheWay) {
  JsonDocument doc = fresh_object();
  EXPECT_TRUE(doc.SetInteger("a.b", 5));
  EXPECT_EQ(doc.ToJson(), "{\"a\":{\"b\":5}}");
  EXPECT_TRUE(doc.SetLogical("c.d[2]", true));
  EXPECT_EQ(dump(doc), "{a:{b:I:5},c:{d:[N,N,L:true]}}");
  EXPECT_TRUE(doc.SetReal("a.b", 0.5));
  EXPECT_EQ(dump(doc.GetNode("a")), "{b:F:0.5}");
  // Setting a path replaces whatever is there, so the Array at c.d becomes null.
  EXPECT_TRUE(doc.SetNull("c.d"));
  EXPECT_EQ(dump(doc.GetNode("c")), "{d:N}");
  EXPECT_TRUE(doc.SetString("x", "\xD6\xD0"));
  EXPECT_EQ(doc.GetStringW(u"x"), u"\u4e2d");
  // A negative index cannot be had: false, but the conversion on the way stays.
  EXPECT_FALSE(doc.SetInteger("x[-1]", 1));
  EXPECT_EQ(doc.GetKind("x"), JsonKind::Array);
}

// A step that meets a node of the wrong kind replaces it, so the root Array becomes an Object to
// take member x. An empty path replaces the root itself.
TEST(JsonEdit, SettersReplaceContainersAndTheRoot) {
  JsonDocument doc = parsed("[1,2,3]");
  EXPECT_TRUE(doc.SetString("x", "v"));
  EXPECT_EQ(doc.ToJson(), "{\"x\":\"v\"}");
  EXPECT_TRUE(doc.SetString("", "whole"));
  EXPECT_EQ(doc.GetKind(), JsonKind::String);
  EXPECT_EQ(doc.ToJson(), "\"whole\"");
  // The target keeps its place and name.
  JsonDocument member_doc = parsed("{'a':1,'b':[1],'c':3}");
  EXPECT_TRUE(member_doc.SetInteger("b", 9));
  EXPECT_EQ(member_doc.ToJson(), "{\"a\":1,\"b\":9,\"c\":3}");
}

// ClearNode empties Objects and Arrays and sets a Logical to false. An Integer keeps its kind and
// reads 0, but it has no value text any more.
TEST(JsonEdit, ClearNodeKeepsTheKind) {
  JsonDocument doc = parsed("{'o':{'a':1},'l':[1,2],'t':true,'i':7}");
  doc.ClearNode("o");
  doc.ClearNode("l");
  doc.ClearNode("t");
  EXPECT_EQ(doc.ToJson(), "{\"o\":{},\"l\":[],\"t\":false,\"i\":7}");
  doc.ClearNode("i");
  EXPECT_EQ(doc.GetKind("i"), JsonKind::Integer);
  EXPECT_EQ(doc.GetInteger("i"), 0);
  EXPECT_EQ(doc.GetValueText("i"), "");
}

// RemoveMember takes the name whole, so "a.b" is one member, and a second removal answers false.
// Index 2 fails because after the first removal the Array holds only two elements.
TEST(JsonEdit, RemovingMembersAndElements) {
  JsonDocument doc = parsed("{'a.b':1,'l':[1,2,3]}");
  EXPECT_TRUE(doc.RemoveMember("", "a.b"));
  EXPECT_FALSE(doc.RemoveMember("", "a.b"));
  EXPECT_TRUE(doc.RemoveElement("l", 0));
  EXPECT_FALSE(doc.RemoveElement("l", 2));
  EXPECT_EQ(doc.ToJson(), "{\"l\":[2,3]}");
  JsonDocument empty = fresh_object();
  EXPECT_FALSE(empty.RemoveMember("x.y", "z"));
  EXPECT_EQ(dump(empty), "{x:{y:N}}");  // the path made on the way stays
}

// SetElement past the end pads with nulls: index 3 in [1] gives [1,null,null,true]. A negative
// index answers false.
TEST(JsonEdit, AddingCopiesOfSources) {
  JsonDocument doc = parsed("{'l':[1],'s':'text','o':{'a':1,'b':2}}");
  JsonDocument source = doc.NewLogical(true);
  EXPECT_TRUE(doc.SetElement("l", 3, source));
  EXPECT_EQ(doc.ToJson("l"), "[1,null,null,true]");
  EXPECT_TRUE(doc.SetElement("l", 0, doc.NewInteger(0)));
  EXPECT_EQ(doc.ToJson("l"), "[0,null,null,true]");
  EXPECT_FALSE(doc.SetElement("l", -1, source));

  // The list holds 4 elements here, so index 4 appends and makes it 5. Index 6 is past 5 and
  // fails.
  EXPECT_TRUE(doc.Insert("l", 4, doc.NewInteger(4)));  // index = count appends
  EXPECT_FALSE(doc.Insert("l", 6, source));
  EXPECT_EQ(doc.GetCount("l"), 5);
  EXPECT_FALSE(doc.Insert("s", 1, source));
  EXPECT_EQ(doc.ToJson("s"), "[]");  // the String target stays converted

  // Appending an empty document fails and leaves o as it was. Appending a value to an Object
  // replaces it with an Array that holds the value.
  JsonDocument none;
  EXPECT_FALSE(doc.Append("o", none));
  EXPECT_EQ(doc.ToJson("o"), "{\"a\":1,\"b\":2}");
  EXPECT_TRUE(doc.Append("o", source));
  EXPECT_EQ(doc.ToJson("o"), "[true]");

  // A copy goes in, never the source node itself.
  JsonDocument target = parsed("{'a':1,'b':2,'c':3}");
  JsonDocument value = parsed("{'n':1.50}");
  // SetMember stores a copy: changing value afterwards does not reach target. The copy's number
  // text 1.50 reads back as 1.5.
  EXPECT_TRUE(target.SetMember("", "b", value));
  EXPECT_EQ(target.ToJson(), "{\"a\":1,\"b\":{\"n\":1.5},\"c\":3}");
  EXPECT_TRUE(value.SetInteger("n", 2));
  EXPECT_EQ(target.GetReal("b.n"), 1.5);
  EXPECT_TRUE(target.GetParent("b").GetHandle() == target.GetHandle());
}

// The source is taken as it stood before the append. [1,[2]] gets one copy of itself, and
// AppendAll adds each of the list's original two elements once.
TEST(JsonEdit, AppendingADocumentToItself) {
  JsonDocument doc = parsed("[1,[2]]");
  EXPECT_TRUE(doc.Append("", doc));
  EXPECT_EQ(doc.ToJson(), "[1,[2],[1,[2]]]");
  JsonDocument list = parsed("[1,2]");
  EXPECT_TRUE(list.AppendAll("", list));
  EXPECT_EQ(list.ToJson(), "[1,2,1,2]");
}

// GetNode creates the missing path a.b and shares the node, so setting it with an empty path
// writes into doc.
TEST(JsonEdit, GetNodeSharesAndCopyNodeCopies) {
  JsonDocument doc = fresh_object();
  JsonDocument node = doc.GetNode("a.b");
  EXPECT_TRUE(node.SetInteger("", 3));
  EXPECT_EQ(doc.ToJson(), "{\"a\":{\"b\":3}}");
  JsonDocument number = parsed("[1.50]");
  // CopyNode makes a detached copy whose number text 1.50 becomes 1.5. Changing the copy leaves
  // the source text as it was, and a rootless document gives an empty copy.
  JsonDocument copy = number.CopyNode("[0]");
  EXPECT_EQ(copy.GetKind(), JsonKind::Real);
  EXPECT_EQ(copy.GetValueText(), "1.5");
  EXPECT_TRUE(copy.GetParent().IsEmpty());
  EXPECT_TRUE(copy.SetInteger("", 2));
  EXPECT_EQ(number.ToJson(), "[1.50]");
  EXPECT_TRUE(JsonDocument().CopyNode("a").IsEmpty());
}

// Ascending order ignores case (a, b, C), and true reverses it. Lookup by name is unchanged, while
// index steps follow the new order, so [0] is C. A non-Object or missing path answers false.
TEST(JsonEdit, SortMembersByLocaleAwareName) {
  JsonDocument doc = parsed("{'b':1,'a':2,'C':3}");
  EXPECT_TRUE(doc.SortMembers());
  EXPECT_EQ(doc.ToJson(), "{\"a\":2,\"b\":1,\"C\":3}");
  EXPECT_TRUE(doc.SortMembers("", true));
  EXPECT_EQ(doc.ToJson(), "{\"C\":3,\"b\":1,\"a\":2}");
  EXPECT_EQ(doc.GetInteger("a"), 2);  // lookups by name are unaffected
  EXPECT_EQ(doc.GetInteger("[0]"), 3);
  EXPECT_FALSE(doc.SortMembers("a"));
  EXPECT_FALSE(doc.SortMembers("missing"));
  EXPECT_FALSE(doc.Exists("missing"));  // sorting resolves read-only
  // Case comes after the letter; Chinese names sort by pinyin, and (Chinese
  // collation) before Latin letters.
  JsonDocument mixed = parsed("{'B':1,'a':1,'A':1,'b':1,'中':1,'啊':1}");
  EXPECT_TRUE(mixed.SortMembers());
  std::vector<WideText> names;
  mixed.GetMemberNamesW(u"", names);
  // 啊 (pinyin a) comes before 中 (pinyin zhong), and both come before the Latin names.
  EXPECT_EQ(names, (std::vector<WideText>{u"\u554a", u"\u4e2d", u"a", u"A", u"b", u"B"}));
}

// Source members are merged into existing ones level by level, so a.x becomes 1 and a.y stays. A
// new name like c is added only when the fourth argument is true.
TEST(JsonEdit, MergeText) {
  const char* source = "{\"a\":{\"x\":1},\"c\":3}";
  JsonDocument doc = parsed("{'a':{'x':0,'y':2},'b':1}");
  EXPECT_TRUE(doc.MergeText("", source));
  EXPECT_EQ(doc.ToJson(), "{\"a\":{\"x\":1,\"y\":2},\"b\":1}");
  EXPECT_TRUE(doc.MergeText("", source, false, true));
  EXPECT_EQ(doc.ToJson(), "{\"a\":{\"x\":1,\"y\":2},\"b\":1,\"c\":3}");

  JsonDocument untouched = parsed("{'a':1}");
  // Without adding, none of q or r lands, so the merge answers false and the document is
  // unchanged. Malformed text and non-Object text also answer false.
  EXPECT_FALSE(untouched.MergeText("", "{'q':1,'r':2}"));
  EXPECT_EQ(untouched.ToJson(), "{\"a\":1}");
  EXPECT_FALSE(untouched.MergeText("", "[1,2]"));  // a root cannot be replaced
  EXPECT_FALSE(untouched.MergeText("", "{'a':1"));
  EXPECT_FALSE(untouched.MergeText("", "'a'"));
  EXPECT_EQ(untouched.ToJson(), "{\"a\":1}");

  // A non-object member is replaced whole; the parsed text keeps its number texts.
  JsonDocument member = parsed("{'a':5,'b':{'n':1}}");
  // a is an Integer, so the parsed Object replaces it whole and keeps its text 1.50. In the later
  // merge, a already is an Object and only its leaf k is replaced, by a copy that writes 2.5.
  EXPECT_TRUE(member.MergeText("a", "{'k':1.50}"));
  EXPECT_EQ(member.ToJson(), "{\"a\":{\"k\":1.50},\"b\":{\"n\":1}}");
  EXPECT_TRUE(member.MergeText("b", "[1]"));
  EXPECT_EQ(member.ToJson("b"), "[1]");
  // Replaced leaves inside a merge are copies, with decimal number texts.
  EXPECT_TRUE(member.MergeText("", "{'a':{'k':2.50}}"));
  EXPECT_EQ(member.ToJson("a"), "{\"k\":2.5}");
  // Decoding is the caller's choice.
  EXPECT_TRUE(member.MergeTextW(u"", u"{'a':{'k':'\\u0041'}}", true));
  EXPECT_EQ(member.GetString("a.k"), "A");
  // An object member whose source object has nothing to merge answers false.
  EXPECT_FALSE(member.MergeText("", "{'a':{}}"));
}

TEST(JsonEdit, MergeTextReplacesMembersWhateverTheirName) {
  // A member under the empty name is a member like any other; an array element
  // or the root has no place to take the parsed value. No path names a member
  // with an empty name, so the target is reached by position and shared.
  struct Case {
    const char* source;
    const char* parent;
    int position;
    const char* text;
    bool answer;
    const char* after;
  } cases[] = {
      {"{'':5,'b':1}", "", 0, "[7]", true, "{\"\":[7],\"b\":1}"},
      {"{'':5,'b':1}", "", 0, "{'k':1}", true, "{\"\":{\"k\":1},\"b\":1}"},
      {"{'':[],'b':1}", "", 0, "{'k':1}", true, "{\"\":{\"k\":1},\"b\":1}"},
      {"{'o':{'':1}}", "o", 0, "[2]", true, "{\"o\":{\"\":[2]}}"},
      {"{'x':5}", "", 0, "[7]", true, "{\"x\":[7]}"},
      {"{'l':[5,6]}", "l", 1, "[7]", false, "{\"l\":[5,6]}"},
      {"{'l':[5,6]}", "l", 0, "{'k':1}", false, "{\"l\":[5,6]}"},
  };
  for (const auto& c : cases) {
    JsonDocument doc = parsed(c.source);
    // GetChild by position reaches the member with the empty name and shares it, so a MergeText
    // with an empty path replaces that member inside doc. A target that is an Array element
    // answers false and stays as it was.
    JsonDocument target = doc.GetChild(c.parent, c.position);
    ASSERT_FALSE(target.IsEmpty()) << c.source;
    EXPECT_EQ(target.MergeText("", c.text), c.answer) << c.source << " " << c.position;
    EXPECT_EQ(doc.ToJson(), c.after) << c.source << " " << c.position;
  }
  // The root has no parent to take a replacement, so the merge answers false.
  JsonDocument root = parsed("[5]");
  EXPECT_FALSE(root.MergeText("", "[7]"));
  EXPECT_EQ(root.ToJson(), "[5]");
  // The same through the W form.
  JsonDocument doc = parsed("{'':[0]}");
  JsonDocument member = doc.GetChildW(u"", 0);
  EXPECT_TRUE(member.MergeTextW(u"", u"[1]"));
  EXPECT_EQ(doc.ToJson(), "{\"\":[1]}");
}

// MergeObject needs an Object source. An Array answers false and leaves s a String, while {} turns
// s into an empty Object. Merging into o overwrites b and also adds the new name c.
TEST(JsonEdit, MergeObjectAndAppendAll) {
  JsonDocument doc = parsed("{'s':'text','o':{'a':1,'b':2},'l':[1]}");
  EXPECT_FALSE(doc.MergeObject("s", parsed("[1]")));
  EXPECT_EQ(doc.GetKind("s"), JsonKind::String);
  EXPECT_TRUE(doc.MergeObject("s", parsed("{}")));
  EXPECT_EQ(doc.ToJson("s"), "{}");
  EXPECT_TRUE(doc.MergeObject("o", parsed("{'b':3,'c':4}")));
  EXPECT_EQ(doc.ToJson("o"), "{\"a\":1,\"b\":3,\"c\":4}");
  // AppendAll needs an Array source and appends each of its elements. An empty Array source still
  // turns the Object o into [].
  EXPECT_FALSE(doc.AppendAll("l", parsed("{}")));
  EXPECT_TRUE(doc.AppendAll("l", parsed("[2,[3]]")));
  EXPECT_EQ(doc.ToJson("l"), "[1,2,[3]]");
  EXPECT_TRUE(doc.AppendAll("o", parsed("[]")));
  EXPECT_EQ(doc.ToJson("o"), "[]");
  EXPECT_FALSE(doc.MergeObject("x", JsonDocument()));
}

// A member under an existing name is replaced in place, so the order stays a, b, c. A non-Object
// target such as b becomes an Object to take k.
TEST(JsonEdit, SetMemberUnderAnExistingNameKeepsThePosition) {
  JsonDocument doc = parsed("{'a':1,'b':2,'c':3}");
  EXPECT_TRUE(doc.SetMember("", "a", doc.NewString("z")));
  EXPECT_EQ(doc.ToJson(), "{\"a\":\"z\",\"b\":2,\"c\":3}");
  EXPECT_TRUE(doc.SetMember("b", "k", doc.NewNull()));
  EXPECT_EQ(doc.ToJson(), "{\"a\":\"z\",\"b\":{\"k\":null},\"c\":3}");
}

// DetachRoot removes the shared node from its container: the element leaves the Array, and the
// member leaves the Object and loses its name. A second call has nothing to leave, and the element
// still reads x after doc releases its root.
TEST(JsonEdit, DetachRootTakesASharedNodeOutOfItsContainer) {
  JsonDocument doc = parsed("{'RData':['x','y'],'m':{'k':1}}");
  JsonDocument element = doc.GetNode("RData[0]");
  element.DetachRoot();
  EXPECT_EQ(doc.ToJson(), "{\"RData\":[\"y\"],\"m\":{\"k\":1}}");
  EXPECT_EQ(element.GetString(), "x");
  EXPECT_TRUE(element.GetParent().IsEmpty());
  JsonDocument member = doc.GetNode("m");
  member.DetachRoot();
  EXPECT_EQ(doc.ToJson(), "{\"RData\":[\"y\"]}");
  EXPECT_EQ(member.GetName(), "");
  EXPECT_EQ(member.ToJson(), "{\"k\":1}");
  member.DetachRoot();  // nothing holds it any more: no change
  EXPECT_EQ(member.GetInteger("k"), 1);
  doc.ReleaseRoot();
  EXPECT_EQ(element.GetString(), "x");
}

// A shared node outlives the subtree it was taken from. Replacing a leaves inner readable but
// without a parent, and edits to inner no longer reach doc.
TEST(JsonEdit, SharedNodeOutlivesItsTreeAfterEdits) {
  JsonDocument doc = parsed("{'a':{'b':[1,2]}}");
  JsonDocument inner = doc.GetNode("a.b");
  EXPECT_TRUE(doc.SetInteger("a", 1));  // drops the subtree inner points into
  EXPECT_EQ(inner.ToJson(), "[1,2]");
  EXPECT_TRUE(inner.GetParent().IsEmpty());
  EXPECT_TRUE(inner.Append("", inner.NewInteger(3)));
  EXPECT_EQ(doc.ToJson(), "{\"a\":1}");
}

}  // namespace
}  // namespace rd
