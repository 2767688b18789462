/*
 * Feeds small rule scripts to the shader translator, then checks the parsed rules, single pattern
 * matches, rewritten node trees or the debug output. Scripts go into the fixture's one compiler,
 * and matching and rewriting run against the rule set it holds, so a rule loaded early in a test
 * still counts later in it. Trees are built by hand with the base fixture's helpers, and its
 * teardown compares live node counts, so each test must destroy what it builds or pass it to the
 * helper that rewrites, prints and destroys. The last tests load scripts by file name, through an
 * installed reader or from the working folder.
 */
#include "renderer/ShaderTranslation.h"

#include "ShaderTestSupport.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

namespace
{
using S = sp::Shader;

class ShaderTranslationTest : public test::ShaderTreeTest
{
protected:
    // The translation of a fresh compiler, loaded with `text`.
    const sp::ShaderTranslation& Load(const std::string& text)
    {
        // Loading adds to the rules already held instead of replacing them, so a second call in
        // one test numbers its rules after the first call's.
        Compiler().LoadTranslationText(text);
        return Compiler().GetTranslation();
    }
    // The compiler gives only a const view of its translation. Tests that rewrite or match buffers
    // reach the same object through this cast.
    sp::ShaderTranslation& Translation()
    {
        return const_cast<sp::ShaderTranslation&>(Compiler().GetTranslation());
    }
    // Rewrites the tree, prints the result and destroys it.
    std::string RewriteAndPrint(sp::Node* tree)
    {
        // Rewriting takes over the tree and may return another root, so only the result may be
        // printed and destroyed afterwards.
        sp::Node* result = Translation().Rewrite(tree);
        const std::string text = Print(result);
        box->DestroyTree(result);
        return text;
    }
    bool PatternMatches(u32 rule, const sp::Node* node)
    {
        // Loading empty text adds no rule and keeps the earlier ones, which makes it a way to
        // fetch the current rule set.
        return sp::ShaderTranslation::Match(Load("").GetRule(rule).pPattern, node);
    }
};

// Serves script text from memory, keyed by the exact path string, and keeps a list of the paths
// asked for.
class TextReader : public sp::ShaderTranslationReader
{
public:
    bool ReadText(const char* path, std::string& text) override
    {
        // Noted before the lookup, so that failed requests are listed too.
        requested.push_back(path);
        const auto found = files.find(path);
        if (found == files.end())
            return false;
        text = found->second;
        return true;
    }
    std::map<std::string, std::string> files;
    std::vector<std::string> requested;
};
} // namespace

TEST_F(ShaderTranslationTest, ReadsRulesAndBufferPatternsLineByLine)
{
    test::DebugOutputCapture output;
    // Of these eight lines two become rules and two buffer patterns. The comment and the blank
    // line vanish silently, and the other two are reported. The last line has no line end and
    // still counts.
    const sp::ShaderTranslation& translation = Load("; the fixed-function rules\r\n"
                                                    "(:* a :white)\ta\r\n"
                                                    "\r\n"
                                                    ":diffuse :white\n"
                                                    "OUTPUT: (:* :texture :diffuse)\n"
                                                    "x unknown line\n"
                                                    "a:+ a:*\n"
                                                    "output  :light");
    // An assertion that ends the test, because the next checks index rules 0 and 1.
    ASSERT_EQ(translation.GetRuleCount(), 2u);
    EXPECT_EQ(translation.GetRule(0).text, "(:* a :white) a") << "tabs read as blanks, CR dropped";
    EXPECT_EQ(translation.GetRule(1).text, ":diffuse :white");
    EXPECT_EQ(translation.GetBufferCount(), 2u);
    EXPECT_TRUE(output.Contains("Ignored shader script line [x unknown line]."));
    EXPECT_TRUE(output.Contains("Ignored shader script line [a:+ a:*]."))
        << "rules start with a tree or a ':' term";
    EXPECT_FALSE(output.Contains("the fixed-function rules"));
}

TEST_F(ShaderTranslationTest, KeywordsMatchInAnyCaseAndUnknownWordsAreIgnored)
{
    const sp::ShaderTranslation& translation = Load("");
    // Both spellings must give the same pointer, that is, the same keyword entry and not just an
    // equal one.
    EXPECT_EQ(translation.FindKeyword("WHITE", 5), translation.FindKeyword("white", 5));
    EXPECT_NE(translation.FindKeyword("AlphaCombine", 12), nullptr);
    EXPECT_EQ(translation.FindKeyword("bogus", 5), nullptr);
    EXPECT_EQ(translation.FindKeyword("alphacombinex", 13), nullptr) << "longer than any keyword";
    EXPECT_EQ(translation.FindKeyword("", 0), nullptr);

    // Unknown words are skipped without losing the line, so this pattern comes down to :white. The
    // black node shows that the white test is still in force and the pattern does not match
    // everything.
    Load(":BOGUS,White,averyveryverylongword :black");
    ASSERT_EQ(translation.GetRuleCount(), 1u);
    sp::Node* white = Colour(0xFFFFFFFF);
    sp::Node* black = Colour(0xFF000000);
    EXPECT_TRUE(PatternMatches(0, white));
    EXPECT_FALSE(PatternMatches(0, black));
    box->DestroyNode(white);
    box->DestroyNode(black);
}

TEST_F(ShaderTranslationTest, FlagsTestTheirNodes)
{
    struct Case
    {
        const char* pattern;
        sp::Node* node;
        bool matches;
    };
    sp::Node* texture = Tex();
    sp::Node* generated = Tex();
    generated->texCoordSource = S::TC_Normal;
    sp::Node* transformed = Tex();
    sp::ShaderNodeBox::SetTextureMatrix(transformed,
                                        Math::Matrix4f::MakeTranslation(Math::Vector3f(0.5f, 0, 0)));
    sp::Node* add = Op(S::OP_Add);
    sp::Node* blend = Op(S::OP_Blend);
    // The colour value is white but its source is diffuse, so :diffuse matches and :white must
    // not.
    sp::Node* diffuse = Colour(0xFFFFFFFF, S::CS_Diffuse);
    // Only green is set, and only to 1. The helper's default source is constant, which is why
    // :constant matches this node as well.
    sp::Node* almostBlack = Colour(0xFF000100);
    // A comma joins flags that must all hold and '!' negates one. A bare ':' tests nothing and so
    // accepts even a null node, while :light needs a real one.
    const Case cases[] = {
        {":texture", texture, true},
        {":texture", add, false},
        {":texture,!texmatrix", texture, true},
        {":!texmatrix", transformed, false},
        {":texmatrix", transformed, true},
        {":texgen", generated, true},
        {":texgen", texture, false},
        {":op", blend, true},
        {":commutative", add, true},
        {":commutative", blend, false},
        {":+", add, true},
        {":*", add, false},
        {":diffuse", diffuse, true},
        {":white", diffuse, false},
        {":almostblack", almostBlack, true},
        {":constant", almostBlack, true},
        {":null", nullptr, true},
        {":null", texture, false},
        {":", nullptr, true},
        {":light", nullptr, false},
    };
    for (const Case& c : cases)
    {
        Load(std::string(c.pattern) + " :white");
        // Each round adds one rule to the same compiler, so the pattern just loaded is the last:
        // in the third round the count is 3 and the index 2.
        const u32 last = Compiler().GetTranslation().GetRuleCount() - 1;
        EXPECT_EQ(sp::ShaderTranslation::Match(Compiler().GetTranslation().GetRule(last).pPattern, c.node),
                  c.matches)
            << c.pattern;
    }
    for (sp::Node* node : {texture, generated, transformed, add, blend, diffuse, almostBlack})
        box->DestroyNode(node);
}

TEST_F(ShaderTranslationTest, ARepeatedVariableMatchesOnlyEqualNodes)
{
    // The first node that a meets is stored, and the second must equal it for the pattern to
    // match.
    Load("(:+ a a) (:* a :white)");
    sp::Node* sameButFilter = Op(S::OP_Add, Tex(S::FM_Point), Tex(S::FM_Anisotropic));
    EXPECT_TRUE(PatternMatches(0, sameButFilter)) << "the filter is not compared";

    sp::Node* otherAddress = Op(S::OP_Add, Tex(), Tex());
    otherAddress->pChild[1]->address = S::AM_Mirror;
    EXPECT_FALSE(PatternMatches(0, otherAddress));

    // The two colours differ by 1 in blue, which is enough to make them unequal.
    sp::Node* otherColour = Op(S::OP_Add, Colour(0xFF102030), Colour(0xFF102031));
    EXPECT_FALSE(PatternMatches(0, otherColour));

    // The stored node is forgotten between matches: a failed first match leaves nothing behind.
    sp::Node* leaf = Tex();
    EXPECT_FALSE(PatternMatches(0, leaf));
    // The result shows the point filter of child 0, so a stands for the first node it met, not the
    // anisotropic one. Rewriting uses up this tree, which is why the loop below leaves it out.
    EXPECT_EQ(RewriteAndPrint(sameButFilter), "(mult texture:null,uv0,tile,point colour:constant,white)");
    for (sp::Node* tree : {otherAddress, otherColour, leaf})
        box->DestroyTree(tree);
}

TEST_F(ShaderTranslationTest, RewritesBottomUpAndAgainUntilNoRuleApplies)
{
    // Multiplying by white does nothing; diffuse becomes specular, and specular white.
    Load("(:* a :white) a\n"
         ":diffuse :specular\n"
         ":specular :white\n");
    // The black diffuse colour turns specular, then white. Only then does the mult fit the first
    // rule and shrink to its texture, which leaves the add with texture and light. A single pass
    // from the top would miss the mult.
    sp::Node* tree = Op(S::OP_Add, Op(S::OP_Mult, Tex(), Colour(0xFF000000, S::CS_Diffuse)), Light());
    EXPECT_EQ(RewriteAndPrint(tree), "(add texture:null,uv0,tile,linearmipmappoint light:)");
}

TEST_F(ShaderTranslationTest, AReplacementVariableIsACopyWithTheReplacementsFlagsApplied)
{
    // Every add becomes a mult over copies of the same inputs; the first creating flag of a new node
    // is dropped for the last.
    Load("(c:+ a b) c:*\n"
         ":specular :colour,white\n");
    // Here c names the add itself, so c:* yields that operator with its operation switched to
    // mult. The colour starts as specular with value 0 and ends as constant white through the
    // second rule.
    sp::Node* tree = Op(S::OP_Add, Tex(), Colour(0, S::CS_Specular));
    EXPECT_EQ(RewriteAndPrint(tree), "(mult texture:null,uv0,tile,linearmipmappoint colour:constant,white)");
}

TEST_F(ShaderTranslationTest, AVariableUsedTwiceInAReplacementIsCopiedTwice)
{
    Load("(:alphacombine a b) (:+ a (:* a b))");
    // The texture bound to a must appear in both places and the light bound to b once. The live
    // node count at teardown would reveal a copy that was not destroyed.
    sp::Node* tree = Op(S::OP_AlphaCombine, Tex(), Light());
    EXPECT_EQ(RewriteAndPrint(tree), "(add texture:null,uv0,tile,linearmipmappoint (mult "
                                     "texture:null,uv0,tile,linearmipmappoint light:))");
}

TEST_F(ShaderTranslationTest, RulesThatCannotWorkAreDropped)
{
    test::DebugOutputCapture output;
    // Each line breaks a different requirement, named beside it, and none may leave a rule or
    // buffer pattern behind.
    const sp::ShaderTranslation& translation = Load("(:+ A b) a\n"          // capital variable
                                                    "(:+ a b) c\n"          // c is not bound
                                                    "(:+ a b) :texmatrix\n" // creates no node
                                                    "(:+ a b a\n"           // unbalanced
                                                    "(:+ a\n"               // cut short
                                                    "o\n"                   // buffer line without pattern
                                                    "(:+ a b)\n");          // no replacement
    EXPECT_EQ(translation.GetRuleCount(), 0u);
    EXPECT_EQ(translation.GetBufferCount(), 0u);
    EXPECT_TRUE(output.Contains("Variables must be in range ['a','z']."));

    std::string deep;
    // Every round opens one more tree as the second input of the one before, which gives 1000
    // levels.
    for (u32 i = 0; i < 1000; ++i)
        deep += "(:+ a ";
    Load(deep + ": :)");
    EXPECT_EQ(translation.GetRuleCount(), 0u) << "nesting beyond the limit is refused, not recursed into";
}

TEST_F(ShaderTranslationTest, APatternTreeMatchingALeafDoesNotApplyWithoutItsInputs)
{
    // The pattern's own flags match a texture leaf, but b never meets a node.
    Load("(:texture a b) (:+ a b)");
    // The leaf must come back unchanged: the replacement needs a node for b, and a texture without
    // children offers none.
    sp::Node* leaf = Tex();
    EXPECT_EQ(RewriteAndPrint(leaf), "texture:null,uv0,tile,linearmipmappoint");
}

TEST_F(ShaderTranslationTest, RulesThatNeverSettleAreStopped)
{
    test::DebugOutputCapture output;
    // Each rule undoes the other, so only the rewrite limit ends the loop.
    Load(":diffuse :specular\n"
         ":specular :diffuse\n");
    // Searching backwards from position 0 tests for a prefix. The colour's final source is left
    // open, but a printable node must come back.
    EXPECT_EQ(RewriteAndPrint(Colour(0, S::CS_Diffuse)).rfind("colour:", 0), 0u);
    EXPECT_TRUE(output.Contains("Shader tree rewriting stopped after 1024 rewrites"));

    // Without clearing, the message from the first half would satisfy the check below.
    output.Clear();
    // The new inner add again has a texture first, so it matches in turn. Each rewrite adds an
    // operator and a texture: the 3 nodes here become 5, then 7.
    Load("(:+ a:texture b) (:+ (:+ a a) b)\n");
    sp::Node* grown = Translation().Rewrite(Op(S::OP_Add, Tex(), Light()));
    EXPECT_TRUE(output.Contains("Shader tree rewriting stopped"));
    // Measured while the grown tree is still alive, so it bounds the tree's own size.
    EXPECT_LT(sp::ShaderNodeBox::GetLiveNodeCount(), 4u * sp::ShaderTranslation::MaxRewriteNodes);
    box->DestroyTree(grown);
}

TEST_F(ShaderTranslationTest, BufferPatternsMatchSubtrees)
{
    Load("OUTPUT: (:* :texture :diffuse)\n");
    sp::Node* yes = Op(S::OP_Mult, Tex(), Colour(0, S::CS_Diffuse));
    sp::Node* no = Op(S::OP_Add, Tex(), Colour(0, S::CS_Diffuse));
    // Matching a buffer leaves the tree with the caller, so both trees are destroyed below. They
    // differ only in their root operator.
    EXPECT_TRUE(Translation().MatchesBuffer(yes));
    EXPECT_FALSE(Translation().MatchesBuffer(no));
    EXPECT_FALSE(Translation().MatchesBuffer(nullptr));
    box->DestroyTree(yes);
    box->DestroyTree(no);
}

TEST_F(ShaderTranslationTest, TranslationFilesAreReadFromTheDriversFolder)
{
    TextReader reader;
    reader.files["drivers\\fixed.txt"] = ":diffuse :white\n";
    // The reader is set by a static call and lives on this test's stack, so it must be unset
    // before the test returns.
    sp::ShaderCompiler::SetTranslationReader(&reader);
    test::DebugOutputCapture output;
    EXPECT_TRUE(Compiler().LoadTranslationFile("fixed.txt"));
    EXPECT_EQ(Compiler().GetTranslation().GetRuleCount(), 1u);
    EXPECT_FALSE(output.Contains("Unable to parse translation file."));

    EXPECT_FALSE(Compiler().LoadTranslationFile("missing.txt"));
    EXPECT_TRUE(output.Contains("Unable to parse translation file."));
    EXPECT_EQ(reader.requested, (std::vector<std::string>{"drivers\\fixed.txt", "drivers\\missing.txt"}));

    // The checks above do not end the test on failure, so this line is reached in any case. It
    // also shows that the text came from the reader, as the same name now fails to load.
    sp::ShaderCompiler::SetTranslationReader(nullptr);
    output.Clear();
    EXPECT_FALSE(Compiler().LoadTranslationFile("fixed.txt"));
    EXPECT_TRUE(output.Contains("Unable to parse translation file."));
}

TEST_F(ShaderTranslationTest, WithoutAReaderTranslationFilesComeFromTheWorkingFolder)
{
    // The folder and file differ in letter case from the name asked for, as on the original disks.
    const test::TempFolder folder;
    ASSERT_EQ(mkdir(folder.File("Drivers").c_str(), 0700), 0);
    // Two rules, so the count checked below can only be met if both lines of this file were read.
    folder.Write("Drivers/Fixed.TXT", ":diffuse :white\n:specular :white\n");

    sp::ShaderCompiler::SetTranslationReader(nullptr);
    bool loaded = false;
    {
        // The folder object lives only for this block, so the result is carried out in a variable
        // and checked afterwards.
        const test::ScopedCurrentFolder inFolder(folder.Path());
        loaded = Compiler().LoadTranslationFile("fixed.txt");
    }
    EXPECT_TRUE(loaded);
    EXPECT_EQ(Compiler().GetTranslation().GetRuleCount(), 2u);
}
