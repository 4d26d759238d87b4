// SPDX-License-Identifier: MIT
#include "json/json_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_test_util.h"

namespace rd::json {
namespace {

using testing::dump;

TEST(JsonNode, NameHashAndBucket) {
  EXPECT_EQ(name_hash(u"ab", 2), 94275u);
  JsonNode* object = new_object(nullptr);
  ASSERT_TRUE(put_member(object, u"ab", new_null(object)));
  EXPECT_EQ(object->value.index->buckets[5], find_member(object, u"ab"));  // bucket 5 of 11
  release(object);
  EXPECT_EQ(name_hash(u"", 0), 0u);
  // Units above 0xFF feed their high byte first (the bytes run last to first).
  EXPECT_EQ(name_hash(u"\u4e2d", 1), 0x4Eu * 31u + 0x2Du);
  // Longer names against the byte-by-byte definition.
  std::u16string name = u"screen_name\u4e2d\u6587_x";
  for (int k = 0; k < 10; ++k) name += name;  // past the 64-unit blocks
  std::uint32_t expected = 0;
  for (std::size_t k = name.size() * 2; k-- > 0;) {
    const std::uint32_t byte = (k & 1) ? (name[k / 2] >> 8) : (name[k / 2] & 0xFF);
    expected = expected * 31u + byte;
  }
  EXPECT_EQ(name_hash(name.data(), name.size()), expected);
  // Every length around the 8-unit steps, units with high bytes and high bits set.
  std::u16string units;
  std::uint32_t seed = 12345;
  for (int k = 0; k < 80; ++k) {
    seed = seed * 1103515245u + 12345u;
    units.push_back(static_cast<char16_t>(seed >> 16));
  }
  for (std::size_t length = 0; length <= units.size(); ++length) {
    std::uint32_t by_bytes = 0;
    for (std::size_t k = length * 2; k-- > 0;) {
      const std::uint32_t byte = (k & 1) ? (units[k / 2] >> 8) : (units[k / 2] & 0xFF);
      by_bytes = by_bytes * 31u + byte;
    }
    EXPECT_EQ(name_hash(units.data(), length), by_bytes) << length;
  }
}

// The hash of a name read in place from a text equals name_hash whether the 8
// units after a short name's start lie inside the readable text or not.
TEST(JsonNode, NameHashInTextEqualsNameHash) {
  std::u16string text;
  std::uint32_t seed = 777;
  for (int k = 0; k < 40; ++k) {
    seed = seed * 1103515245u + 12345u;
    text.push_back(static_cast<char16_t>(seed >> 12));
  }
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t length = 0; start + length <= text.size(); ++length) {
      const char16_t* name = text.data() + start;
      const std::uint32_t expected = name_hash(name, length);
      const char16_t* const text_end = name - start + text.size();
      // Readable exactly to the name's end, a little past it, and to the text's end.
      for (const char16_t* readable : {name + length, name + length + 3, text_end}) {
        if (readable > text_end) continue;
        EXPECT_EQ(name_hash_in_text(name, length, readable), expected) << start << "+" << length;
      }
    }
  }
}

// Members parsed from text are found by names given apart from it: the hash the
// parser stores is the one lookups compute. Names of every length up to 20, the
// last one close to the end of the text, one with an escape.
TEST(JsonNode, ParsedMembersAreFoundByName) {
  std::string text = "{";
  std::vector<std::string> names;
  for (int length = 1; length <= 20; ++length) {
    std::string name;
    for (int k = 0; k < length; ++k) name += static_cast<char>('a' + (k * 7 + length) % 26);
    names.push_back(name);
    text += "\"" + name + "\":" + std::to_string(length) + ",";
  }
  text += "\"t\\u0061b\":21,\"z\":22}";
  JsonDocument doc = testing::parsed(text, true);  // \u escapes decoded
  ASSERT_EQ(doc.GetCount(), 22);
  for (std::size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(doc.GetInteger(names[k]), static_cast<int>(k + 1)) << names[k];
  }
  EXPECT_EQ(doc.GetInteger("tab"), 21);
  EXPECT_EQ(doc.GetInteger("z"), 22);
}

// Names whose hashes are equal ("a" and U+0142 both give 97) stay two members;
// a repeated name replaces the earlier member in its place, also past the ninth
// member, where the index has grown.
TEST(JsonNode, ParsedNamesWithEqualHashesAndRepeatedNames) {
  ASSERT_EQ(name_hash(u"a", 1), name_hash(u"\u0142", 1));
  JsonDocument doc = testing::parsed("{\"a\":1,\"\xC5\x82\":2,\"b\":3,\"a\":4}");
  EXPECT_EQ(dump(doc), "{a:I:4,\xC5\x82:I:2,b:I:3}");
  std::string text = "{";
  for (int k = 0; k < 12; ++k) text += "\"m" + std::to_string(k) + "\":" + std::to_string(k) + ",";
  text += "\"m3\":30,\"m11\":110}";
  JsonDocument grown = testing::parsed(text);
  EXPECT_EQ(dump(grown), "{m0:I:0,m1:I:1,m2:I:2,m3:I:30,m4:I:4,m5:I:5,m6:I:6,m7:I:7,m8:I:8,m9:I:9,m10:I:10,m11:I:110}");
}

TEST(JsonNode, IndexGrowsAtTheNinthMemberAndKeepsOrder) {
  JsonNode* object = new_object(nullptr);
  const char16_t* names[] = {u"h", u"g", u"f", u"e", u"d", u"c", u"b", u"a", u"z"};
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(put_member(object, names[k], new_integer(object, k)));
  EXPECT_EQ(object->value.index->bucket_count, 11);
  EXPECT_EQ(object->value.index->threshold, 8);
  ASSERT_TRUE(put_member(object, names[8], new_integer(object, 8)));
  EXPECT_EQ(object->value.index->bucket_count, 23);
  EXPECT_EQ(object->value.index->threshold, 17);
  EXPECT_EQ(dump(object), "{h:I:0,g:I:1,f:I:2,e:I:3,d:I:4,c:I:5,b:I:6,a:I:7,z:I:8}");
  for (int k = 0; k < 9; ++k) EXPECT_EQ(find_member(object, names[k])->value.integer, k);
  for (int k = 9; k < 60; ++k) ASSERT_TRUE(put_member(object, u"m" + decimal_text(std::int64_t{k}), new_null(object)));
  EXPECT_EQ(object->value.index->bucket_count, 95);  // 11, 23, 47, 95
  EXPECT_EQ(child_count(object), 60);
  EXPECT_NE(find_member(object, u"m59"), nullptr);
  release(object);
}

TEST(JsonNode, ListGrowsToTwiceCapacityPlusOne) {
  JsonNode* array = new_array(nullptr);
  std::vector<std::int32_t> capacities;
  for (int k = 0; k < 40; ++k) {
    ASSERT_TRUE(append_child(array, new_integer(array, k)));
    if (capacities.empty() || capacities.back() != array->value.list->capacity)
      capacities.push_back(array->value.list->capacity);
  }
  EXPECT_EQ(capacities, (std::vector<std::int32_t>{8, 17, 35, 71}));
  EXPECT_EQ(element_at(array, 39)->value.integer, 39);
  EXPECT_EQ(element_at(array, 40), nullptr);
  EXPECT_EQ(element_at(array, -1), nullptr);
  release(array);
}

TEST(JsonNode, ReplacingAMemberKeepsItsPositionAndReleasesTheOldNode) {
  JsonNode* object = new_object(nullptr);
  ASSERT_TRUE(put_member(object, u"a", new_integer(object, 1)));
  ASSERT_TRUE(put_member(object, u"b", new_integer(object, 2)));
  ASSERT_TRUE(put_member(object, u"c", new_integer(object, 3)));
  JsonNode* old = find_member(object, u"b");
  add_ref(old);  // held elsewhere too, as a document would
  ASSERT_TRUE(put_member(object, u"b", new_string(object, u"x")));
  EXPECT_EQ(dump(object), "{a:I:1,b:S:x,c:I:3}");
  EXPECT_EQ(old->refs.load(), 1);
  EXPECT_EQ(old->parent, nullptr);  // it forgets its container and name
  EXPECT_EQ(old->name, nullptr);
  release(old);
  // A removed and re-added member goes to the end.
  ASSERT_TRUE(remove_named_member(object, u"a"));
  ASSERT_TRUE(put_member(object, u"a", new_null(object)));
  EXPECT_EQ(dump(object), "{b:S:x,c:I:3,a:N}");
  EXPECT_FALSE(remove_named_member(object, u"zz"));
  release(object);
}

TEST(JsonNode, NamesDifferingInCaseAreDifferentMembers) {
  JsonNode* object = new_object(nullptr);
  ASSERT_TRUE(put_member(object, u"Name", new_integer(object, 1)));
  ASSERT_TRUE(put_member(object, u"name", new_integer(object, 2)));
  EXPECT_EQ(child_count(object), 2);
  EXPECT_EQ(find_member(object, u"Name")->value.integer, 1);
  EXPECT_EQ(find_member(object, u"name")->value.integer, 2);
  EXPECT_EQ(find_member(object, u"NAME"), nullptr);
  EXPECT_TRUE(names_equal(u"\u4e2d\u6587", u"\u4e2d\u6587"));
  EXPECT_FALSE(names_equal(u"a", u"A"));
  release(object);
}

TEST(JsonNode, ContainerConversions) {
  // AppendChild on a String turns it into an Array holding only the child.
  JsonNode* node = new_string(nullptr, u"text");
  ASSERT_TRUE(append_child(node, new_integer(node, 5)));
  EXPECT_EQ(dump(node), "[I:5]");
  EXPECT_EQ(node->text, nullptr);
  // InsertChild: position = count appends, count + 1 and -1 fail and change nothing.
  ASSERT_TRUE(insert_child(node, 0, new_integer(node, 4)));
  ASSERT_TRUE(insert_child(node, 2, new_integer(node, 6)));
  JsonNode* spare = new_null(node);
  EXPECT_FALSE(insert_child(node, 4, spare));
  EXPECT_FALSE(insert_child(node, -1, spare));
  EXPECT_EQ(dump(node), "[I:4,I:5,I:6]");
  // PutMember on an Array turns it into an Object; the elements are released.
  ASSERT_TRUE(put_member(node, u"k", spare));
  EXPECT_EQ(dump(node), "{k:N}");
  EXPECT_FALSE(append_child(nullptr, node));
  EXPECT_FALSE(append_child(node, nullptr));
  EXPECT_FALSE(put_member(node, u"k", nullptr));
  release(node);
}

TEST(JsonNode, ReaderPrimitivesOnWrongKindsGiveNone) {
  JsonNode* object = new_object(nullptr);
  ASSERT_TRUE(put_member(object, u"a", new_integer(object, 1)));
  EXPECT_EQ(element_at(object, 0), nullptr);
  EXPECT_NE(child_at(object, 0), nullptr);
  JsonNode* array = new_array(object);
  EXPECT_EQ(find_member(array, u"a"), nullptr);
  EXPECT_EQ(member_at(array, 0), nullptr);
  EXPECT_FALSE(remove_element_at(object, 0));
  EXPECT_FALSE(remove_named_member(array, u"a"));
  EXPECT_EQ(child_count(nullptr), 0);
  EXPECT_EQ(child_count(find_member(object, u"a")), 0);
  release(array);
  release(object);
}

TEST(JsonNode, NodeHeldByContainerAndDocumentSurvivesEitherRelease) {
  JsonDocument doc = testing::parsed("{'a':{'b':1}}");
  JsonDocument member = doc.GetMember("", "a");
  doc.ReleaseRoot();  // the container goes; the member lives on, unlinked
  EXPECT_EQ(member.GetInteger("b"), 1);
  EXPECT_TRUE(member.GetParent().IsEmpty());
  EXPECT_EQ(member.GetName(), "");

  JsonDocument doc2 = testing::parsed("{'a':{'b':1}}");
  JsonDocument member2 = doc2.GetMember("", "a");
  member2.ReleaseRoot();  // the document goes; the container keeps the member
  EXPECT_EQ(doc2.GetInteger("a.b"), 1);
}

TEST(JsonNode, EmptyContentKeepsTheKind) {
  JsonNode* real = new_real(nullptr, 2.5);
  empty_content(real);
  EXPECT_EQ(real->kind, JsonKind::Real);
  EXPECT_EQ(real->value.real, 0.0);
  EXPECT_EQ(real->text, nullptr);
  release(real);

  JsonNode* object = new_object(nullptr);
  for (int k = 0; k < 20; ++k) ASSERT_TRUE(put_member(object, decimal_text(std::int64_t{k}), new_null(object)));
  empty_content(object);
  EXPECT_EQ(object->kind, JsonKind::Object);
  EXPECT_EQ(child_count(object), 0);
  EXPECT_EQ(find_member(object, u"3"), nullptr);
  ASSERT_TRUE(put_member(object, u"3", new_null(object)));
  EXPECT_EQ(dump(object), "{3:N}");
  release(object);
}

TEST(JsonNode, DeepCopyGivesNumbersTheirDecimalText) {
  JsonDocument doc = testing::parsed("{'n':1.50,'i':007,'r':abc,'s':'x','a':[true,null,{'k':-1e3}]}");
  JsonNode* copy = deep_copy(testing::root_of(doc));
  EXPECT_EQ(dump(copy), "{n:F:1.5,i:I:7,r:R:abc,s:S:x,a:[L:true,N,{k:F:-1000}]}");
  EXPECT_EQ(copy->parent, nullptr);
  EXPECT_EQ(copy->pool, testing::root_of(doc)->pool);
  release(copy);
}

TEST(JsonNode, DecimalTexts) {
  EXPECT_EQ(decimal_text(std::int64_t{-42}), u"-42");
  EXPECT_EQ(decimal_text(1.5), u"1.5");
  EXPECT_EQ(decimal_text(150.0), u"150");
  EXPECT_EQ(decimal_text(0.1), u"0.1");
  EXPECT_EQ(decimal_text(1e21), u"1e+21");
  EXPECT_EQ(decimal_text(std::numeric_limits<double>::quiet_NaN()), u"null");
}

TEST(JsonNode, TextConversionUsesCodePage936) {
  EXPECT_EQ(to_wide_936("\xD6\xD0"), u"\u4e2d");
  EXPECT_EQ(to_wide_936(std::string_view("ab\0cd", 5)), u"ab");
  EXPECT_EQ(to_text_936(u"\u4e2d"), "\xD6\xD0");
  EXPECT_EQ(to_text_936(u"\U0001F600"), "?");
}

}  // namespace
}  // namespace rd::json
