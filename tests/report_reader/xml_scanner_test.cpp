// The scanner against libxml2: Tree::parse reads a part with the scanner and, where it
// declines, with libxml2; wherever the scanner accepts, libxml2 must build the same tree
// (same nodes, names and their ids, attributes, texts), and a part it declines must read
// exactly as libxml2 reads it, failures and their messages included.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

#include "report_reader/detail/package.hpp"
#include "report_reader/detail/xml_tree.hpp"
#include "report_reader/file_pattern.hpp"
#include "text/failure.hpp"

namespace quillmere::report_reader::xml {
namespace {

namespace fs = std::filesystem;

// The ordinary WordprocessingML namespace. The strict case below binds a second prefix to it, and
// the text test uses it to look up an attribute by its expanded name.
constexpr std::string_view W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A reading as text: the tree's dump, or the failure's kind and message (libxml2 gives no
// parser for empty input: std::bad_alloc, which a batch shows as a MemoryError row).
template <typename Read>
std::string outcome(Read read) {
  // The reader is called inside the try block, so a failure while parsing becomes text just as a
  // tree does. An exception of another type is not caught here and fails the test that asked.
  try {
    return dump(read());
  } catch (const Failure& f) {
    // Kind and message go into one string, so comparing two outcomes finds a difference in either
    // of them.
    return "failure " + f.describe();
  } catch (const std::bad_alloc&) {
    return "std::bad_alloc";
  }
}

// The part is called "part.xml" here. A failure message can begin with the part's name, so a
// reading compared with this one has to be made under the same name and the same depth.
std::string libxml2_reading(std::string_view xml, std::size_t depth) {
  return outcome([&] { return parse_with_libxml2(xml, "part.xml", depth); });
}

// What a case expects of scan_tree: Reads means that it returns a tree, Declines that it returns
// an empty optional.
enum class Scanner { Reads, Declines };

// One input with the scanner's expected decision. The tree or failure it should lead to is not
// written down, because libxml2 supplies that when the test runs.
struct Case {
  const char* what;
  // A std::string rather than a C string, because some inputs hold NUL bytes and others are put
  // together from pieces.
  std::string xml;
  Scanner scanner;
  // Cases about nesting give their own limit as a fourth value; the others take this one, which
  // the real-document test passes too.
  std::size_t depth = 256;
};

// Elements nested `depth` levels deep and nothing else: nested(2) gives <e><e></e></e>, and
// nested(0) an empty string. Under a limit of 7 the scanner has to read nested(7) and decline
// nested(8), so the limit itself is still allowed.
std::string nested(std::size_t depth) {
  std::string xml;
  for (std::size_t i = 0; i < depth; ++i) xml += "<e>";
  for (std::size_t i = 0; i < depth; ++i) xml += "</e>";
  return xml;
}

// `n` elements of names of their own, each with an attribute of its own with and without a
// prefix and a child under the prefix: more names than either reading's tables first hold.
std::string distinct_names(std::size_t n) {
  std::string xml = "<r xmlns:p=\"urn:p\">";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    xml += "<e" + k + " a" + k + "=\"" + k + "\" p:b" + k + "=\"x\"><p:f" + k + "/></e" + k + ">";
  }
  return xml + "</r>";
}

const Case CASES[] = {
    // What the scanner reads itself.
    {"declaration, comment, PI, white space around the root",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- c --><?app x?>\n"
     "<r/>\n<!-- after --><?after?>\n",
     Scanner::Reads},
    {"declaration with single quotes, lower-case encoding",
     "<?xml version='1.0' encoding='utf-8' ?><r/>", Scanner::Reads},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><r>\xC3\xA9</r>", Scanner::Reads},
    {"predefined entities and character references in text",
     "<r><t>a &amp; b &lt;c&gt; &quot;&apos; &#65;&#x42;&#x0042;&#x1F600;&#38;</t></r>",
     Scanner::Reads},
    {"references and white space in attribute values, both quotes",
     "<r a=\"x &amp; y &#38; &#x26; &lt;&gt;&quot;'\" b='\"&apos;\t\nz&#9;&#10;' c=\"\"/>",
     Scanner::Reads},
    {"CDATA, comments and PIs inside a leaf's text",
     "<r><t>a<![CDATA[<b> & ]] ]>]]>c<!-- no -->d<?pi no?>e<![CDATA[]]></t></r>", Scanner::Reads},
    {"text before, between and after children", "<r>\n  lead <a>x</a> mid <b/> tail\n</r>",
     Scanner::Reads},
    {"white space only leaves and empty leaves",
     "<r><t xml:space=\"preserve\">  </t><t>\t\n</t><u></u><v/></r>", Scanner::Reads},
    {"default and prefixed namespaces, redeclared and restored",
     "<w:r xmlns:w=\"urn:a\" xmlns=\"urn:d\"><e/><w:e xmlns:w=\"urn:b\" w:x=\"1\"><w:f/></w:e>"
     "<w:e w:x=\"2\"/><x:g xmlns:x=\"urn:a\" x:x=\"3\" w:y=\"4\"/><e xmlns=\"urn:e\" "
     "a=\"5\"/></w:r>",
     Scanner::Reads},
    {"strict WordprocessingML filed under the ordinary namespace",
     "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" "
     "xmlns:t=\"" +
         std::string(W) + "\"><w:p w:val=\"1\" t:val=\"2\"/><t:p/></w:document>",
     Scanner::Reads},
    {"the same local name with and without a prefix", "<r xmlns:p=\"urn:p\" a=\"1\" p:a=\"2\"/>",
     Scanner::Reads},
    {"white space inside tags", "<r  a = \"1\"\n\tb='2' ><e\n/></r\n>", Scanner::Reads},
    {"multi-byte UTF-8 in text and values",
     "<r v=\"\xE2\x82\xAC\xF0\x9F\x98\x80\">\xC2\xA0\xE4\xB8\xAD\xEF\xBF\xBD\xF4\x8F\xBF\xBD</r>",
     Scanner::Reads},
    {"names with digits, dots, dashes and underscores", "<_a.b-c1 d_2.e-f=\"1\"/>", Scanner::Reads},
    {"nesting to one below the limit", nested(7), Scanner::Reads, 7},
    {"line ends of carriage returns, in text, values, CDATA and tags",
     "<?xml "
     "version=\"1.0\"?>\r\n<r\r\na=\"1\r\n2\r3\r\r\n\">x\r\ny\rz\r\r\n<![CDATA[c\r\nd\re\r]]>\r</"
     "r>\r\n",
     Scanner::Reads},
    {"the xml prefix on elements and attributes, bound without a declaration",
     "<xml:a xml:lang=\"en\" xml:space=\"default\"/>", Scanner::Reads},
    {"character references to line ends, kept as written in text and values",
     "<a b=\"&#13;&#xD;&#xA;&#00065;\">&#13;&#10;&#x10FFFF;</a>", Scanner::Reads},
    {"C1 controls, DEL and U+FEFF inside text",
     "<a b=\"\x7F\">\xC2\x80\xC2\x9F\x7F\xEF\xBB\xBF</a>", Scanner::Reads},
    {"a declaration spaced out",
     "<?xml  version = '1.0'  encoding = 'UTF-8'  standalone = 'no' ?><a/>", Scanner::Reads},
    {"a relative namespace name", "<r xmlns=\"rel\"/>", Scanner::Reads},
    {"hundreds of distinct element and attribute names", distinct_names(300), Scanner::Reads},

    // What it leaves to libxml2, which reads it or fails as it always has.
    {"nesting past the limit", nested(8), Scanner::Declines, 7},
    {"nesting past libxml2's own limit", nested(300), Scanner::Declines, 1000},
    {"a DOCTYPE", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", Scanner::Declines},
    {"an undeclared entity", "<r>&nbsp;</r>", Scanner::Declines},
    {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>",
     Scanner::Declines},
    {"UTF-16 with its byte-order mark", std::string("\xFF\xFE<\0r\0/\0>\0", 10), Scanner::Declines},

    {"invalid UTF-8", "<r>\xC3(</r>", Scanner::Declines},
    {"an overlong UTF-8 sequence", "<r>\xC0\xBC</r>", Scanner::Declines},
    {"a control character", std::string("<r>\x01</r>"), Scanner::Declines},
    {"a NUL byte", std::string("<r>\0</r>", 8), Scanner::Declines},
    {"a character reference to no character", "<r>&#0;&#xD800;</r>", Scanner::Declines},
    {"mismatched end tag", "<r><a></b></r>", Scanner::Declines},
    {"unclosed root", "<r><a/>", Scanner::Declines},
    {"two roots", "<r/><s/>", Scanner::Declines},
    {"text after the root", "<r/>x", Scanner::Declines},
    {"no root at all", "<?xml version=\"1.0\"?><!-- -->", Scanner::Declines},
    {"empty input", "", Scanner::Declines},
    {"duplicate attribute", "<r a=\"1\" a=\"2\"/>", Scanner::Declines},
    {"duplicate attribute once prefixes are resolved",
     "<r xmlns:p=\"urn:x\" xmlns:q=\"urn:x\" p:a=\"1\" q:a=\"2\"/>", Scanner::Declines},
    {"unbound element prefix", "<p:r/>", Scanner::Declines},
    {"unbound attribute prefix", "<r p:a=\"1\"/>", Scanner::Declines},
    {"empty namespace name for a prefix", "<r xmlns:p=\"\"/>", Scanner::Declines},
    {"an invalid namespace name", "<r xmlns:p=\"a b%\"/>", Scanner::Declines},
    {"an ampersand in a namespace name", "<r xmlns=\"urn:a&amp;b\"/>", Scanner::Declines},
    {"'<' in an attribute value", "<r a=\"<\"/>", Scanner::Declines},
    {"]]> in text", "<r>a]]>b</r>", Scanner::Declines},
    {"double hyphen in a comment", "<r><!-- a -- b --></r>", Scanner::Declines},
    {"reserved PI target", "<r><?xml version=\"1.0\"?></r>", Scanner::Declines},
    {"declaration not at the start", " <?xml version=\"1.0\"?><r/>", Scanner::Declines},
    {"version other than 1.0", "<?xml version=\"1.1\"?><r/>", Scanner::Declines},
    {"attributes without white space between", "<r a=\"1\"b=\"2\"/>", Scanner::Declines},
    {"an unquoted attribute value", "<r a=1/>", Scanner::Declines},
    {"a name with two colons", "<a:b:c xmlns:a=\"urn:a\"/>", Scanner::Declines},
    {"a non-ASCII name", "<r\xC3\xA9/>", Scanner::Declines},
    {"the XML namespace under another prefix",
     "<a xmlns:b=\"http://www.w3.org/XML/1998/namespace\"/>", Scanner::Declines},
    {"an ampersand without its semicolon", "<a>&amp</a>", Scanner::Declines},
    {"a hexadecimal reference with a capital X", "<a>&#X41;</a>", Scanner::Declines},
    {"a byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF<a/>", Scanner::Declines},
    {"U+FFFE, written and referenced", "<a>\xEF\xBF\xBE&#xFFFE;</a>", Scanner::Declines},
    {"CDATA outside the root", "<![CDATA[x]]><r/>", Scanner::Declines},
};

TEST(XmlScanner, ReadsWhatLibxml2ReadsOrLeavesItToLibxml2) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    // scan_tree is called directly because Tree::parse would hide a decline by turning to libxml2.
    const std::optional<Tree> scanned = scan_tree(c.xml, c.depth);
    // Worked out before the branch, since the message of a failed assertion and the last
    // comparison need it as well.
    const std::string expected = libxml2_reading(c.xml, c.depth);
    if (c.scanner == Scanner::Reads) {
      // An assertion that stops the test, because the next line dereferences the optional. The
      // cases after a failing one are then not run.
      ASSERT_TRUE(scanned.has_value()) << "libxml2: " << expected;
      EXPECT_EQ(dump(*scanned), expected);
    } else {
      // The dump after << is evaluated when the expectation fails, which is when there is a tree
      // to dereference.
      EXPECT_FALSE(scanned.has_value()) << dump(*scanned);
    }
    // Whichever reads it, Tree::parse gives libxml2's reading.
    EXPECT_EQ(outcome([&] { return Tree::parse(c.xml, "part.xml", c.depth); }), expected);
  }
}

TEST(XmlScanner, TextsAndValuesReadAsWritten) {
  // Pinned here, not only compared: a leaf keeps its text whole, an element with children
  // keeps none, and an ampersand in a value reads as the "&" it stands for.
  const Tree tree =
      Tree::parse("<w:r xmlns:w=\"" + std::string(W) +
                      "\" w:v=\"a&amp;b\t&lt;\"> x <w:t>1 &amp; <![CDATA[2]]></w:t></w:r>",
                  "part.xml");
  // The root holds " x " and then a w:t element, so one input shows both kinds of element: one
  // with a child and one that is a leaf.
  const NodeId root = tree.root();
  // The " x " before the child is dropped, not handed out as the root's text.
  EXPECT_EQ(tree.text(root), "");
  // The tab written in the value reads as a blank, as XML normalizes white space in attributes,
  // and &lt; becomes "<". The name is looked up with its namespace because the attribute carries
  // the w prefix.
  EXPECT_EQ(tree.attribute(root, tree.expanded_name(W, "v")), "a&b <");
  // The first child is the w:t element although text stands before it. Its text joins "1 & " from
  // the character data with "2" from the CDATA section.
  EXPECT_EQ(tree.text(tree.first_child(root)), "1 & 2");
}

// The first check compares with libxml2's own outcome; the other two spell the message out, so a
// change of wording shows even if both readers change together.
TEST(XmlScanner, FailuresAreLibxml2sWords) {
  // The scanner words none: each of these fails as it did before the scanner.
  EXPECT_EQ(outcome([] { return Tree::parse("<r><a></b></r>", "part.xml"); }),
            libxml2_reading("<r><a></b></r>", 256));
  // Five levels under a limit of 4. The message gives the limit, not the depth reached, and begins
  // with the part name passed in.
  EXPECT_EQ(outcome([] { return Tree::parse(nested(5), "word/document.xml", 4); }),
            "failure XMLSyntaxError: word/document.xml: elements nest deeper than 4 levels");
  // This DOCTYPE declares no entities, so the refusal rests on the declaration itself and not on
  // what it holds.
  EXPECT_EQ(outcome([] { return Tree::parse("<!DOCTYPE r><r/>", "word/document.xml"); }),
            "failure XMLSyntaxError: word/document.xml: a document type declaration (DOCTYPE) "
            "is not allowed");
}

// How the tree files names, by either reading: one expanded name for every prefix of a
// namespace and local name, each name's strings kept where the tree goes (moved, their
// views still read), a name longer than the tree's blocks of name bytes, and more names
// than its tables first hold, each still found.
TEST(XmlTree, NamesAreFiledByNamespaceAndLocalNameAcrossPrefixes) {
  std::string namespaces = "<n>";
  for (int i = 0; i < 40; ++i) {
    namespaces += "<p:e xmlns:p=\"urn:n" + std::to_string(i) + "\"/>";
  }
  namespaces += "</n>";
  const std::string xml =
      "<a:r xmlns:a=\"urn:x\" xmlns:b=\"urn:x\" xmlns:c=\"urn:y\"><b:r/><c:r/><a:rr/>" +
      distinct_names(300) + namespaces + "</a:r>";
  const std::pair<const char*, Tree (*)(const std::string&)> readings[] = {
      {"scanner", [](const std::string& x) { return scan_tree(x, 256).value(); }},
      {"libxml2", [](const std::string& x) { return parse_with_libxml2(x, "part.xml", 256); }},
  };
  for (const auto& [what, read] : readings) {
    SCOPED_TRACE(what);
    std::optional<Tree> read_tree(read(xml));
    const Tree tree = std::move(*read_tree);
    read_tree.reset();

    const NodeId root = tree.root();
    const NodeId b = tree.first_child(root);
    const NodeId c = tree.next_sibling(b);
    const NodeId rr = tree.next_sibling(c);
    EXPECT_EQ(tree.name(root).prefix, "a");
    EXPECT_EQ(tree.name(b).prefix, "b");
    EXPECT_EQ(tree.name(b).uri, "urn:x");
    EXPECT_EQ(tree.expanded(b), tree.expanded(root));
    EXPECT_EQ(tree.expanded_name("urn:x", "r"), tree.expanded(root));
    EXPECT_NE(tree.expanded(c), tree.expanded(root));
    EXPECT_EQ(tree.expanded_name("urn:y", "r"), tree.expanded(c));
    EXPECT_EQ(tree.expanded_name("urn:x", "rr"), tree.expanded(rr));
    EXPECT_EQ(tree.expanded_name("urn:x", "q"), NO_NAME);
    EXPECT_EQ(tree.expanded_name("urn:z", "r"), NO_NAME);

    const NodeId names = tree.next_sibling(rr);
    std::size_t i = 0;
    for (NodeId e = tree.first_child(names); e != NO_NODE; e = tree.next_sibling(e), ++i) {
      const std::string k = std::to_string(i);
      ASSERT_EQ(tree.expanded(e), tree.expanded_name("", "e" + k)) << k;
      EXPECT_EQ(tree.attribute(e, tree.expanded_name("", "a" + k)), k);
      EXPECT_EQ(tree.attribute(e, tree.expanded_name("urn:p", "b" + k)), "x");
      EXPECT_EQ(tree.first_child_named(e, tree.expanded_name("urn:p", "f" + k)),
                tree.first_child(e));
    }
    EXPECT_EQ(i, 300u);

    // One element in each of 40 namespaces, more than the tree's index of them first holds.
    i = 0;
    for (NodeId e = tree.first_child(tree.next_sibling(names)); e != NO_NODE;
         e = tree.next_sibling(e), ++i) {
      const std::string uri = "urn:n" + std::to_string(i);
      EXPECT_EQ(tree.name(e).uri, uri);
      EXPECT_EQ(tree.expanded_name(uri, "e"), tree.expanded(e)) << uri;
    }
    EXPECT_EQ(i, 40u);
  }
}

TEST(XmlTree, KeepsANameLongerThanItsBlocksOfNameBytes) {
  // Past the scanner's bound on names, so libxml2 reads it; the tree keeps it either way.
  const std::string element(3000, 'e'), attribute(5000, 'a');
  const Tree tree = Tree::parse("<" + element + " " + attribute + "=\"v\"/>", "part.xml");
  EXPECT_EQ(tree.name(tree.root()).local, element);
  EXPECT_EQ(tree.expanded_name("", element), tree.expanded(tree.root()));
  EXPECT_EQ(tree.attribute(tree.root(), tree.expanded_name("", attribute)), "v");
}

// Every XML part of every real document: where the scanner reads one, libxml2 reads the
// same tree. The scanner must read the documents' main parts, or the comparison is empty.
TEST(XmlScanner, ReadsEveryRealDocumentAsLibxml2Does) {
  const fs::path folder = fs::path(QUILLMERE_CORPUS_DIR) / "real-docx";
  // Without the folder the test is skipped, not failed, so the suite also runs where the corpus is
  // absent.
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  // A directory iterator gives its entries in no fixed order; sorting keeps the order of reported
  // failures the same from run to run.
  sort_paths(files);
  // The scanned counts are subsets of the other two: a part is counted once it has been read from
  // its package, and again if the scanner accepts it.
  std::size_t parts = 0, scanned_parts = 0, main_parts = 0, scanned_main = 0;
  for (const fs::path& path : files) {
    // An optional, so that the package is opened inside the try block and still lives for the loop
    // after it.
    std::optional<package::Package> pkg;
    try {
      pkg.emplace(package::Package::open(path));
    } catch (const Failure&) {
      continue;  // no package: the corpus test holds what it fails with
    }
    // The parts tried in each package. One that is absent or cannot be read is passed over and not
    // counted.
    for (const char* name : {"word/document.xml", "word/styles.xml", "_rels/.rels",
                             "word/_rels/document.xml.rels", "[Content_Types].xml"}) {
      std::optional<std::string> xml;
      try {
        xml = pkg->read_part(name);
      } catch (const Failure&) {
        continue;
      }
      if (!xml) continue;
      SCOPED_TRACE(path.filename().string() + " " + name);
      ++parts;
      // Compared as a string_view, since == on two C strings would compare their addresses.
      const bool main = std::string_view(name) == "word/document.xml";
      main_parts += main;
      const std::optional<Tree> scanned = scan_tree(*xml, 256);
      // A decline is no error for a single part; the check after the loops limits how many main
      // parts may go that way.
      if (!scanned) continue;
      ++scanned_parts;
      scanned_main += main;
      EXPECT_EQ(dump(*scanned), libxml2_reading(*xml, 256));
    }
  }
  std::cout << files.size() << " documents, " << parts << " XML parts: the scanner read "
            << scanned_parts << " (" << scanned_main << " of " << main_parts
            << " main parts), libxml2 the rest\n";
  // More than half of the main parts, by integer division: of 5, at least 3 must be scanned. With
  // no main part at all this is 0 > 0 and fails, so a folder without usable documents does not
  // pass unnoticed.
  EXPECT_GT(scanned_main, main_parts / 2);
}

}  // namespace
}  // namespace quillmere::report_reader::xml
