/*
 * Checks the look-up that turns a genre code or a genre text into a two-level category path, and
 * the two tables behind it. The first part feeds chosen inputs to ToCategoryPath, among them odd
 * spellings and texts that must come back unchanged. The second part walks the tables themselves:
 * code rows lead from a code to a path, alias rows from a text to a code. Together these tests fix
 * the totals, forbid repeated keys and make sure that each alias leads to a code that is known.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "library/cards/GenreData.h"
#include "library/cards/Genres.h"
#include "platform/Text.h"

namespace Folionix {
namespace {

// An input and the path expected for it. Both are equal where the look-up finds nothing, since it
// then returns its input.
struct GenreCase {
    const char* text;
    const char* expected;
};

class ToCategoryPathTest : public ::testing::TestWithParam<GenreCase> {};

TEST_P(ToCategoryPathTest, FindsThePathOfACodeOrText) {
    EXPECT_EQ(Genres::ToCategoryPath(GetParam().text), GetParam().expected);
}

// An input is tried as a code first, character by character, and then as a genre text reduced to a
// key of its lowered letters and digits. So "det_classic" is found as a code, while the same code
// with a blank behind it is not, and comes back with that blank. "  Научная   фантастика! " and
// "научная-фантастика" reduce to the same key and so to the same path. The digits have to stay in
// the key, or the rows for the 18th, 19th and 20th century would fall together. The last row shows
// that a finished path passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Lookups, ToCategoryPathTest,
    ::testing::Values(
        // Codes, matched exactly.
        GenreCase{"det_classic", "Детективы/Классические"}, GenreCase{"economics_ref", "Деловая/Деловая"},
        GenreCase{"banking", "Бизнес/Банковское дело"}, GenreCase{"detective", "Детективы/Современные"},
        GenreCase{"dramaturgy", "Поэзия/Драматургия"}, GenreCase{"sci_culture", "Наука/Культурология"},
        GenreCase{"prose_history", "Современная проза/Историческая"}, GenreCase{"children", "Детские/Прочее"},
        GenreCase{"prose_game", "Детская/Игры, упражнения"}, GenreCase{"comics", "Прочее/Комиксы"},
        GenreCase{"fantasy", "Fiction/Fantasy"}, GenreCase{"adventure1335", "Fiction/Adventure"},
        GenreCase{"economics1935", "Business/Economics"},
        GenreCase{"elt_background_reference_mater", "English/Reference"},
        GenreCase{"psy_theraphy", "Психология/Психотерапия и консультирование"},
        // A code in capitals is no code, and its letters are no genre text.
        GenreCase{"DET_CLASSIC", "DET_CLASSIC"}, GenreCase{"det_classic ", "det_classic "},
        // Genre texts, whatever their case, blanks and punctuation.
        GenreCase{"Научная фантастика", "Фантастика/Научная"},
        GenreCase{"НАУЧНАЯ ФАНТАСТИКА", "Фантастика/Научная"},
        GenreCase{"  Научная   фантастика! ", "Фантастика/Научная"},
        GenreCase{"научная-фантастика", "Фантастика/Научная"},
        GenreCase{"О бизнесе популярно", "Бизнес/О бизнесе популярно"},
        GenreCase{"Книги для детей: прочее", "Детские/Прочее"}, GenreCase{"Попаданцы", "Фантастика/Попаданцы"},
        GenreCase{"Мифы. Легенды. Эпос", "Классика/Мифы, легенды, эпос"},
        GenreCase{"мифы легенды эпос", "Классика/Мифы, легенды, эпос"},
        GenreCase{"Ужасы и Мистика", "Фэнтези/Ужасы и мистика"}, GenreCase{"Крутой детектив", "Детективы/Крутые"},
        GenreCase{"Сказки", "Детские/Сказки"}, GenreCase{"Журналы", "Периодика/Журналы"},
        GenreCase{"Маркетинг, PR, реклама", "Бизнес/Маркетинг, PR, реклама"},
        GenreCase{"маркетинг pr реклама", "Бизнес/Маркетинг, PR, реклама"},
        // Other characters are no letters of the key, lowered or not: Ё and
        // ё, a no-break space, a trade mark sign; the Kelvin sign lowers to
        // a Latin "k", which is no Cyrillic "к".
        GenreCase{"МАРКЕТИНГ PR РЕКЛАМА", "Бизнес/Маркетинг, PR, реклама"},
        GenreCase{"Научная фантастика Ё ё", "Фантастика/Научная"},
        GenreCase{"Научная\u00A0фантастика\u2122", "Фантастика/Научная"},
        GenreCase{"Маркетинг, PR, ре\u212Aлама", "Маркетинг, PR, ре\u212Aлама"},
        // The century keeps the three literature texts apart.
        GenreCase{"Литература 18 века", "Классика/Литература XVIII века"},
        GenreCase{"Литература 19 века", "Классика/Литература XIX века"},
        GenreCase{"Литература 20 века", "Классика/Литература XX века"},
        // Texts whose code has no path, unknown texts and the empty text stay as they are.
        GenreCase{"Зарубежные боевики", "Зарубежные боевики"},
        GenreCase{"Зарубежное: Прочее", "Зарубежное: Прочее"}, GenreCase{"Science fiction", "Science fiction"},
        GenreCase{"!!!", "!!!"}, GenreCase{"", ""},
        GenreCase{"Детективы/Классические", "Детективы/Классические"}));

// Every code the format defines, counted by category as the library groups them.
TEST(GenreDataTest, EveryCodeHasATwoLevelPathInItsCategory) {
    // The numbers add up to 319, the count of codes expected below. Categories are compared by
    // their exact spelling, so "Детские" and "Детская" are counted apart. Adding a code means
    // changing both its category here and the total.
    const std::map<std::string, int> expectedCounts = {{"Деловая", 1},
                                                       {"Бизнес", 16},
                                                       {"Детективы", 14},
                                                       {"Публицистика", 6},
                                                       {"Документальные", 2},
                                                       {"Семья", 18},
                                                       {"Драматургия", 6},
                                                       {"Поэзия", 15},
                                                       {"Искусство", 13},
                                                       {"Наука", 34},
                                                       {"Компьютеры", 9},
                                                       {"Детские", 9},
                                                       {"Детская", 3},
                                                       {"Любовные", 9},
                                                       {"Юмор", 6},
                                                       {"Приключения", 10},
                                                       {"Проза", 10},
                                                       {"Классика", 14},
                                                       {"Современная проза", 5},
                                                       {"Периодика", 2},
                                                       {"Прочее", 5},
                                                       {"Религия", 15},
                                                       {"Справочники", 7},
                                                       {"Техника", 7},
                                                       {"Учебники", 4},
                                                       {"Фантастика", 22},
                                                       {"Фэнтези", 11},
                                                       {"Фольклор", 7},
                                                       {"Малая форма", 4},
                                                       {"English", 4},
                                                       {"Fiction", 18},
                                                       {"Business", 5},
                                                       {"Психология", 8}};
    std::map<std::string, int> counts;
    std::set<std::string> codes;
    for (const auto& row : GenreData::CodeRows()) {
        // Inserting into the set reports false for a code that is already there. A repeated code
        // would make the path depend on which row the look-up meets.
        EXPECT_TRUE(codes.insert(std::string(row.code)).second) << "repeated code " << row.code;
        const auto slash = row.path.find('/');
        // This one has to end the test on failure: the lines below calculate with the position of
        // the slash, which would be meaningless if there were none.
        ASSERT_NE(slash, std::string_view::npos) << row.code;
        // Searching on from behind the first slash must find nothing, so a path has exactly two
        // levels.
        EXPECT_EQ(row.path.find('/', slash + 1), std::string_view::npos) << row.code;
        EXPECT_GT(slash, 0u) << row.code;
        // Together with the line above, this rules out an empty half. For "a/" the slash is at 1
        // and the size is 2, and 2 < 2 fails.
        EXPECT_LT(slash + 1, row.path.size()) << row.code;
        ++counts[std::string(row.path.substr(0, slash))];
        // The table row is also sent through the public look-up, so a code that is listed but
        // cannot be found, or is found with another path, shows up here.
        EXPECT_EQ(Genres::ToCategoryPath(row.code), row.path);
    }
    EXPECT_EQ(codes.size(), 319u);
    // Comparing whole maps also catches a category that is missing or new, not just a wrong
    // number.
    EXPECT_EQ(counts, expectedCounts);
}

// Every genre text finds its path as it is and in capitals (the case
// mapping's capitals, lowered again by the look-up).
TEST(GenreDataTest, EveryGenreTextFindsItsPathInAnyCase) {
    // An alias row holds a code and no path, so the paths are gathered by code first and the
    // expected result is put together from both tables.
    std::map<std::string, std::string> paths;
    for (const auto& row : GenreData::CodeRows()) paths[std::string(row.code)] = std::string(row.path);
    for (const auto& row : GenreData::AliasRows()) {
        auto path = paths.find(std::string(row.code));
        // Some aliases name a code that has no path. There is nothing to compare for them here;
        // the next test limits which codes may be like that.
        if (path == paths.end()) continue;
        EXPECT_EQ(Genres::ToCategoryPath(row.text), path->second) << row.text;
        // The capitals are made from the table's own text, so this covers every letter in use, and
        // it fails if raising and lowering do not lead back to the same key.
        EXPECT_EQ(Genres::ToCategoryPath(Text::ToUpperInvariant(row.text)), path->second) << row.text;
    }
}

TEST(GenreDataTest, EveryGenreTextNamesAKnownCode) {
    std::set<std::string> codes;
    for (const auto& row : GenreData::CodeRows()) codes.insert(std::string(row.code));
    // These two codes are named by alias rows but have no row of their own, so their texts stay as
    // they are in the look-up. Any other code without a path is taken for a typing error and
    // fails.
    const std::set<std::string> codesWithoutPath = {"foreign_action", "foreign_other"};
    std::set<std::string> texts;
    for (const auto& row : GenreData::AliasRows()) {
        // Texts are compared here as they are spelled in the table, and each may occur once, so
        // that a text cannot name two codes.
        EXPECT_TRUE(texts.insert(std::string(row.text)).second) << "repeated text " << row.text;
        const std::string code(row.code);
        EXPECT_TRUE(codes.count(code) || codesWithoutPath.count(code)) << row.text << " -> " << row.code;
    }
    EXPECT_EQ(texts.size(), 180u);
}

}  // namespace
}  // namespace Folionix
