// Stop-word lists: the function words of each language (articles, pronouns,
// prepositions, conjunctions, auxiliaries and their common forms), written
// for this library in lower case as the tokeniser emits them.  Contractions
// are listed by the pieces the tokeniser splits them into ("don't" gives
// "don" and "t").
#include <string_view>
#include <utility>
#include <vector>

#include "search/analysis.hpp"

namespace vantomir::search {

namespace {

// Each entry pairs a language name with its words in one literal, separated by single spaces. The
// order here is the order stopword_languages reports, and every lookup below walks all seven
// entries in turn.
constexpr std::pair<std::string_view, std::string_view> kLists[] = {
    {"english",
     "a about above after again against all am an and any are aren as at be because been before "
     "being below between both but by can cannot could couldn d did didn do does doesn doing don "
     "down during each few for from further had hadn has hasn have haven having he her here hers "
     "herself him himself his how i if in into is isn it its itself just ll m me more most "
     "mustn my myself no nor not now o of off on once only or other ought our ours ourselves out "
     "over own re s same shan she should shouldn so some such t than that the their theirs them "
     "themselves then there these they this those through to too under until up ve very was "
     "wasn we were weren what when where which while who whom why will with won would wouldn y "
     "you your yours yourself yourselves"},
    {"french",
     "a ai aie aient aies ait as au aura aurai auraient aurais aurait auras aurez auriez aurions "
     "aurons auront aux avaient avais avait avec avez aviez avions avons ayant ayez ayons c ce "
     "ceci cela celle celles celui ces cet cette d dans de des du elle elles en es est et étaient "
     "étais était étant été êtes étiez étions eu eue eues eûmes eurent eus eut eux fûmes furent "
     "fus fut il ils j je l la le les leur leurs lui m ma mais me même mes moi mon n ne nos notre "
     "nous on ont ou où par pas pour qu que quel quelle quelles quels qui s sa sans se sera serai "
     "seraient serais serait seras serez seriez serions serons seront ses si son sont sur t ta te "
     "tes toi ton tu un une vos votre vous y à"},
    {"german",
     "aber alle allem allen aller alles als also am an ander andere anderem anderen anderer "
     "anderes auch auf aus bei bin bis bist da damit dann das dass dem den denn der des dich die "
     "dies diese diesem diesen dieser dieses dir doch dort du durch ein eine einem einen einer "
     "eines er es etwas euch euer eure für hab habe haben hat hatte hatten hier hin hinter ich "
     "ihm ihn ihnen ihr ihre ihrem ihren ihrer ihres im in ist ja jede jedem jeden jeder jedes "
     "jene kann kein keine keinem keinen keiner können könnte man manche mein meine meinem "
     "meinen meiner mich mir mit muss musste nach nicht nichts noch nun nur ob oder ohne sehr "
     "sein seine seinem seinen seiner sich sie sind so solche soll sollte sondern sonst über um "
     "und uns unser unsere unter viel vom von vor während war waren warst was weil weiter welche "
     "welchem welchen welcher welches wenn werde werden wie wieder will wir wird wirst wo wollen "
     "wollte würde würden zu zum zur zwar zwischen"},
    {"spanish",
     "a al algo algunas algunos ante antes como con contra cual cuando de del desde donde "
     "durante e el ella ellas ello ellos en entre era erais eran eras eres es esa esas ese eso "
     "esos esta estaba estaban estado estamos estar estas este esto estos estoy está están fue "
     "fueron fui ha había habían han has hasta hay he la las le les lo los me mi mis mucho muchos "
     "muy más mí nada ni no nos nosotras nosotros nuestra nuestras nuestro nuestros o os otra "
     "otras otro otros para pero poco por porque que quien quienes qué se sea sean ser si sido "
     "siendo sin sobre sois somos son soy su sus suya suyas suyo suyos también tanto te tenemos "
     "tener tengo ti tiene tienen todo todos tu tus tú un una uno unos vosotras vosotros vuestra "
     "vuestro y ya yo él"},
    {"italian",
     "a ad agli ai al alla alle allo anche avere aveva avevano c che chi ci come con contro cui "
     "da dai dal dalla dalle dallo degli dei del della delle dello di dov dove e è ebbe ed era "
     "erano essere gli ha hanno ho i il in io l la le lei li lo loro lui ma mi mia mie miei mio ne "
     "negli nei nel nella nelle nello noi non nostra nostre nostri nostro o per perché più quale "
     "quanta quante quanti quanto quella quelle quelli quello questa queste questi questo sarà "
     "se sei si sia siamo siete sono su sua sue sugli sui sul sulla sulle sullo suo suoi ti tra "
     "tu tua tue tuo tuoi tutti tutto un una uno vi voi"},
    {"portuguese",
     "a ao aos aquela aquelas aquele aqueles aquilo as até com como da das de dela delas dele "
     "deles depois do dos e ela elas ele eles em entre era eram essa essas esse esses esta estas "
     "este estes eu foi foram há isso isto já lhe lhes mais mas me mesmo meu meus minha minhas "
     "muito na nas nem no nos nossa nossas nosso nossos num numa não nós o os ou para pela pelas "
     "pelo pelos por qual quando que quem se sem ser seu seus só sua suas também te tem temos "
     "tenho teu teus tu tua tuas um uma umas uns você vocês vos à às é"},
    {"dutch",
     "aan al alles als altijd andere ben bij daar dan dat de der deze die dit doch doen door dus "
     "een eens en er ge geen geweest haar had heb hebben heeft hem het hier hij hoe hun iemand "
     "iets ik in is ja je kan kon kunnen maar me meer men met mij mijn moet na naar niet niets nog "
     "nu of om omdat onder ons ook op over reeds te tegen toch toen tot u uit uw van veel voor "
     "want waren was wat werd wezen wie wil worden wordt zal ze zelf zich zij zijn zo zonder zou"},
};

}  // namespace

// Copies each name into an owned string, in the order of kLists, so the caller may keep the result
// after this call.
std::vector<std::string> stopword_languages() {
  std::vector<std::string> names;
  for (const auto& [name, words] : kLists) names.emplace_back(name);
  return names;
}

// Exact, case-sensitive comparison: "english" matches but "English" does not, and no trimming is
// done.
bool is_stopword_language(std::string_view name) {
  for (const auto& [known, words] : kLists) {
    if (known == name) return true;
  }
  return false;
}

// The views point into the static literals above, so they stay valid for the whole run. An unknown
// language gives an empty vector rather than an error.
std::vector<std::string_view> stopwords_of(std::string_view language) {
  std::vector<std::string_view> out;
  for (const auto& [known, words] : kLists) {
    // The loop does not stop at the first match, so a name listed twice would have both of its
    // lists joined in order.
    if (known != language) continue;
    std::size_t at = 0;
    // Splits on single spaces by walking `at` from word to word. For "a about": at 0 the next
    // space is at 1, giving "a"; at 2 there is no further space, so `end` becomes 7 and the result
    // is "about"; `at` then becomes 8 and the loop ends.
    while (at < words.size()) {
      std::size_t end = words.find(' ', at);
      // The last word has no trailing space, so the end of the literal closes it.
      if (end == std::string_view::npos) end = words.size();
      // An empty piece, which two spaces in a row or a leading space would produce, is skipped
      // instead of being returned as a stop word.
      if (end > at) out.push_back(words.substr(at, end - at));
      // After the last word this moves one past the size, which the loop condition catches.
      at = end + 1;
    }
  }
  // Words come out in the order they are written, with any repeats kept; callers that need a set
  // must deduplicate the result themselves.
  return out;
}

}  // namespace vantomir::search
