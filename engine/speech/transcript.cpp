/*
 * Turns token ids into text, writes a transcription result as a one-line JSON object, and decides
 * which words end a sentence. Numbers pass through format_numbers, which holds the calling thread
 * in the C numeric locale while it prints, so the JSON keeps its decimal points. The sentence test
 * works on a word and its successor: it strips closing marks, looks at the final punctuation,
 * consults the language's abbreviation list, and then asks whether the next word can begin a
 * sentence. The lists are constant strings searched as text, so their spacing is part of the data.
 */
#include "engine/speech/transcript.hpp"

#include <locale.h>
#include <clocale>
#include <cstdarg>
#include <cstdio>

namespace tessary::engine {
namespace {

// Abbreviations that do not end a sentence, one list per language: entries between single spaces, a space
// before the first and after the last; an entry ending in "#" counts only before a number.

constexpr std::string_view kEnglishAbbreviations =
    " A B C D E F G H I J K L M N O P Q R S T U V W X Y Z Adj Adm Adv Asst Bart Bldg Brig Bros Capt Cmdr "
    "Col Comdr Con Corp Cpl DR Dr Drs Ens Gen Gov Hon Hr Hosp Insp Lt MM MR MRS MS Maj Messrs Mlle Mme "
    "Mr Mrs Ms Msgr Op Ord Pfc Ph Prof Pvt Rep Reps Res Rev Rt Sen Sens Sfc Sgt Sr St Supt Surg v vs i.e "
    "rev e.g Rs Nos Nr Jan Feb Mar Apr Jun Jul Aug Sep Oct Nov Dec No# Art# pp# ";

// The numbers 1 to 99 are entries, so an ordinal such as \"3.\" before a capitalised noun does not
// end a sentence, while \"2024.\" still can. Each piece of the literal ends in a space, which
// keeps the entries apart where the pieces join.
constexpr std::string_view kGermanAbbreviations =
    " A B C D E F G H I J K L M N O P Q R S T U V W X Y Z a b c d e f g h i j k l m n o p q r s t u v w "
    "x y z I II III IV V VI VII VIII IX X XI XII XIII XIV XV XVI XVII XVIII XIX XX i ii iii iv v vi vii "
    "viii ix x xi xii xiii xiv xv xvi xvii xviii xix xx Adj Adm Adv Asst Bart Bldg Brig Bros Capt Cmdr "
    "Col Comdr Con Corp Cpl DR Dr Ens Gen Gov Hon Hosp Insp Lt MM MR MRS MS Maj Messrs Mlle Mme Mr Mrs "
    "Ms Msgr Op Ord Pfc Ph Prof Pvt Rep Reps Res Rev Rt Sen Sens Sfc Sgt Sr St Supt Surg Mio Mrd bzw v "
    "vs usw d.h z.B u.a etc Mrd MwSt ggf d.J D.h m.E vgl I.F z.T sogen ff u.E g.U g.g.A c.-à-d Buchst "
    "u.s.w sog u.ä Std evtl Zt Chr u.U o.ä Ltd b.A z.Zt spp sen SA k.o jun i.H.v dgl dergl Co zzt usf "
    "s.p.a Dkr Corp bzgl BSE No Nos Art Nr pp ca Ca 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 "
    "21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53 "
    "54 55 56 57 58 59 60 61 62 63 64 65 66 67 68 69 70 71 72 73 74 75 76 77 78 79 80 81 82 83 84 85 86 "
    "87 88 89 90 91 92 93 94 95 96 97 98 99 ";

constexpr std::string_view kFrenchAbbreviations =
    " A B C D E F G H I J K L M N O P Q R S T U V W X Y Z b c d e f g h i j k l m n o p q r s t u v w x "
    "y z A.C.N A.M art ann apr av auj lib B.P boul ca c.-à-d cf ch.-l chap contr C.P.I C.Q.F.D C.N C.N.S "
    "C.S dir éd e.g env al etc E.V ex fasc fém fig fr hab ibid id i.e inf LL.AA LL.AA.II LL.AA.RR "
    "LL.AA.SS L.D LL.EE LL.MM LL.MM.II.RR loc.cit masc MM ms N.B N.D.A N.D.L.R N.D.T n/réf NN.SS N.S N.D "
    "N.P.A.I p.c.c pl pp p.ex p.j P.S R.A.S R.-V R.P R.I.P SS S.S S.A S.A.I S.A.R S.A.S S.E sec sect "
    "sing S.M S.M.I.R sq sqq suiv sup suppl tél T.S.V.P vb vol vs X.O Z.I ";

// Entries keep their inner dots but not the final one, because is_sentence_end removes trailing
// dots before the lookup: \"EE.UU.\" is searched as \"EE.UU\".
constexpr std::string_view kSpanishAbbreviations =
    " A B C D E F G H I J K L M N O P Q R S T U V W X Y Z A.C Apdo Av Bco CC.AA Da Dep Dn Dr Dra EE.UU "
    "Excmo FF.CC Fil Gral J.C Let Lic N.B P.D P.V.P Prof Pts Rte S.A S.A.R S.E S.L S.R.C Sr Sra Srta Sta "
    "Sto T.V.E Tel Ud Uds V.B V.E Vd Vds a/c adj admón afmo apdo av c c.f c.g cap cm cta dcha doc ej "
    "entlo esq etc f.c gr grs izq kg km mg mm nÃºm núm p p.a p.ej ptas pÃ¡g pÃ¡gs pág págs q.e.g.e "
    "q.e.s.m s s.s.s vid vol ";

// \"No#\" stands here without a plain \"No\", so \"No.\" is held back before a digit but may end a
// sentence before a capital letter.
constexpr std::string_view kItalianAbbreviations =
    " A B C D E F G H I J K L M N O P Q R S T U V W X Y Z Adj Adm Adv Amn Arch Asst Avv Bart Bcc Bldg "
    "Brig Bros C.A.P C.P Capt Cc Cmdr Co Col Comdr Con Corp Cpl DR Dott Dr Drs Egr Ens Gen Geom Gov Hon "
    "Hosp Hr Id Ing Insp Lt MM MR MRS MS Maj Messrs Mlle Mme Mo Mons Mr Mrs Ms Msgr N.B Op Ord P.S P.T "
    "Pfc Ph Prof Pvt RP RSVP Rag Rep Reps Res Rev Rif Rt S.A S.B.F S.P.M S.p.A S.r.l Sen Sens Sfc Sgt "
    "Sig Sigg Soc Spett Sr St Supt Surg V.P a.c acc all banc c.a c.c.p c.m c.p c.s c.v corr dott e.p.c "
    "ecc es fatt gg int lett ogg on p.c p.c.c p.es p.f p.r p.v post pp racc ric s.n.c seg sgg ss tel u.s "
    "v.r v.s v vs i.e rev e.g Nos Nr No# Art# pp# ";

// Lookup is a plain text search, so neither the order of entries nor a repeated one changes its
// result.
constexpr std::string_view kDutchAbbreviations =
    " A B C D E F G H I J K L M N O P Q R S T U V W X Y Z bacc bc bgen c.i dhr dr dr.h.c drs drs ds eint "
    "fa Fa fam gen genm ing ir jhr jkvr jr kand kol lgen lkol Lt maj Mej mevr Mme mr mr Mw o.b.s plv "
    "prof ritm tint Vz Z.D Z.D.H Z.E Z.Em Z.H Z.K.H Z.K.M Z.M z.v a.g.v bijv bijz bv d.w.z e.c e.g e.k "
    "ev i.p.v i.s.m i.t.t i.v.m m.a.w m.b.t m.b.v m.h.o m.i m.i.v v.w.t Nrs nrs Nr# nr# ";

// The search is case-sensitive, so an abbreviation that may also be capitalised needs an entry for
// each spelling, such as \"prof\" and \"Prof\".
constexpr std::string_view kPolishAbbreviations =
    " adw afr akad al Al am amer arch art Art artyst astr austr bałt bdb bł bm br bryg bryt centr ces "
    "chem chiń chir c.k c.o cyg cyw cyt czes czw cd Cd czyt ćw ćwicz daw dcn dekl demokr det diec dł dn "
    "dot dol dop dost dosł h.c ds dst duszp dypl egz ekol ekon elektr em ew fab farm fot fr gat gastr "
    "geogr geol gimn głęb gm godz górn gosp gr gram hist hiszp hr Hr hot id in im iron jn kard kat katol "
    "k.k kk kol kl k.p.a kpc k.p.c kpt kr k.r krak k.r.o kryt kult laic łac niem woj nb np Nb Np pol pow "
    "m.in pt ps Pt Ps cdn jw ryc rys Ryc Rys tj tzw Tzw tzn zob ang ub ul pw pn pl al k n ww wł ur zm "
    "żyd żarg żyw wył bp bp wyst tow Tow o sp Sp st spółdz Spółdz społ spółgł stoł stow Stoł Stow zn zew "
    "zewn zdr zazw zast zaw zał zal zam zak zakł zagr zach adw Adw lek Lek med mec Mec doc Doc dyw dyr "
    "Dyw Dyr inż Inż mgr Mgr dh dr Dh Dr p P red Red prof prok Prof Prok hab płk Płk nadkom Nadkom "
    "podkom Podkom ks Ks gen Gen por Por reż Reż przyp Przyp śp św śW Śp Św ŚW szer Szer tel poz pok oo "
    "oO Oo OO najśw Najśw A B C D E F G H I J K L M N O P Q R S T U V W X Y Z Ś Ć Ż Ź Dz nr# Nr# pkt# "
    "str# tab# Tab# ust# par# r# l# s# ";
// One code point of UTF-8 text at `at` and its length; a sequence cut off by the end counts as its lead byte.
std::pair<uint32_t, size_t> code_point_at(std::string_view s, size_t at) {
    // `at` must lie inside the text. Continuation bytes are not checked, but the returned length
    // is at least 1 and stays within the text, so a loop that adds it moves forward and ends.
    const auto lead = static_cast<unsigned char>(s[at]);
    size_t length = 4;
    if (lead < 0x80)
        length = 1;
    else if ((lead & 0xE0) == 0xC0)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    if (at + length > s.size()) return {lead, 1};
    if (length == 1) return {lead, 1};
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 9C that is 3, then (3 << 6) | 0x1C = 0xDC, the letter Ü.
    uint32_t value = lead & (0xFFu >> (length + 1));
    for (size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3Fu);
    return {value, length};
}

// The start of the last code point of non-empty text.
size_t last_code_point_start(std::string_view s) {
    // On empty text the subtraction would wrap, hence the non-empty precondition. The walk back
    // covers at most three continuation bytes, the longest tail a UTF-8 sequence can have.
    size_t at = s.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80 && s.size() - at < 4) --at;
    return at;
}

// Marks that may follow the final punctuation, as Unicode code points. The straight quotes 0x22
// and 0x27 are also opening marks, since the same character serves at both ends.
bool is_closing_mark(uint32_t c) {
    switch (c) {
    case 0x22:
    case 0x25:
    case 0x27:
    case 0x29:
    case 0x5D:
    case 0x2019:
    case 0x201D:
    case 0x203A:
    case 0xBB: return true;
    default: return false;
    }
}

// Marks skipped before a sentence's first letter. The inverted ¡ (0xA1) and ¿ (0xBF) belong here
// so that a Spanish question is recognised by the letter behind them.
bool is_opening_mark(uint32_t c) {
    switch (c) {
    case 0x22:
    case 0x27:
    case 0x28:
    case 0x5B:
    case 0xA1:
    case 0xAB:
    case 0xBF:
    case 0x2018:
    case 0x201B:
    case 0x201C:
    case 0x201F:
    case 0x2039: return true;
    default: return false;
    }
}

// Covers the Latin capitals up to U+017D. Other scripts, Greek and Cyrillic among them, count as
// not upper case, so a word beginning with such a letter does not start a sentence here.
bool is_upper_case(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return true;
    // 0xD7 is left out because it is the multiplication sign, which sits among the Latin-1
    // capitals.
    if ((c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) return true;
    // In Latin Extended-A capitals and small letters alternate, but the parity flips between
    // ranges: Ś is 0x15A, even, while Ł is 0x141, odd, and is caught by the next test.
    if (((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && c % 2 == 0) return true;
    if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return true;
    return c == 0x178 || c == 0x179 || c == 0x17B || c == 0x17D;
}

// Compares byte ranges, so the process locale has no influence, as it would with std::isalnum.
bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The C locale, whatever the process has set, for the numbers of the JSON.
locale_t c_numeric_locale() {
    // Created on first use, with initialisation that is safe between threads, and then kept for
    // the life of the process, so callers must not free it.
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::string format_numbers(const char* format, ...) {
    char buffer[96];
    std::va_list values;
    va_start(values, format);
    // uselocale changes only the calling thread, so other threads are undisturbed. The previous
    // locale has to be put back before returning, or the caller's later formatting would change.
    const locale_t previous = uselocale(c_numeric_locale());
    const int written = std::vsnprintf(buffer, sizeof buffer, format, values);
    uselocale(previous);
    va_end(values);
    // vsnprintf returns the length the full text would have had, which can exceed the buffer; the
    // minimum cuts that to the 95 bytes really written. An error gives an empty string.
    return written > 0 ? std::string(buffer, std::min<size_t>(size_t(written), sizeof buffer - 1)) : std::string();
}

std::string tokenizer_decode(const EngineTokenizer& tokenizer, const std::vector<int32_t>& ids) {
    std::string joined;
    for (const int32_t id : ids) {
        // The negative test comes before the cast to size_t. Only piece_types is measured, so
        // byte_of_token and pieces must reach at least as far for the types that read them.
        if (id < 0 || size_t(id) >= tokenizer.piece_types.size()) continue;
        const uint8_t type = tokenizer.piece_types[id];
        if (type == 4) {
            joined.push_back(static_cast<char>(tokenizer.byte_of_token[id]));
        } else if (type != 1 && type != 2) {
            joined += tokenizer.pieces[id];
        }
    }
    // Markers are replaced after joining, not piece by piece, because the three bytes E2 96 81 may
    // come from three separate byte pieces.
    std::string text;
    for (size_t i = 0; i < joined.size();) {
        // Near the end compare sees fewer than three bytes, which cannot equal the marker, so no
        // bounds check is needed.
        if (joined.compare(i, 3, "\xE2\x96\x81") == 0) {
            text.push_back(' ');
            i += 3;
        } else {
            text.push_back(joined[i++]);
        }
    }
    if (tokenizer.add_space_prefix != 0 && !text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

std::string json_escape_string(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    for (const char ch : bytes) {
        // Where plain char is signed, bytes from 0x80 up would be negative and pass the test for
        // controls below; the unsigned value keeps UTF-8 out of that branch.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                out += format_numbers("\\u%04x", unsigned{c});
            } else {
                out.push_back(ch);
            }
        }
    }
    return out;
}

std::string transcript_json_write(const SpeechModel& model, std::string_view text, const TranscriptionResult& result,
                                  bool word_timestamps, std::string_view prefix, double first_token_seconds) {
    // The prefix goes into the keys without escaping and into two printf formats below, so it must
    // hold no quotes, backslashes or percent signs, and must be short enough for format_numbers'
    // 95 bytes.
    const std::string p(prefix);
    std::string out = "{\"" + p + "text\":\"" + json_escape_string(text) + "\",\"" + p + "language\":\"";
    // An index outside the model's codes leaves the language an empty string, so the key is still
    // present.
    if (result.language >= 0 && size_t(result.language) < model.language_codes.size()) {
        out += model.language_codes[result.language];
    }
    out += "\"";
    if (word_timestamps) {
        out += ",\"" + p + "words\":[";
        for (size_t i = 0; i < result.words.size(); ++i) {
            const TranscribedWord& w = result.words[i];
            out += i == 0 ? "{\"word\":\"" : ",{\"word\":\"";
            out += json_escape_string(w.word);
            // The format closes the word's string and its object. Times are rounded to hundredths
            // and the probability to thousandths: 0.456 gives 0.46 and 0.9876 gives 0.988.
            out +=
                format_numbers("\",\"start\":%.2f,\"end\":%.2f,\"probability\":%.3f}", w.start, w.end, w.probability);
        }
        out += "]";
    }
    out += format_numbers((",\"" + p + "ttft_ms\":%.1f").c_str(), first_token_seconds * 1000.0);
    // 30 steps in 0.25 s give 120.0. With no decode time the speed is 0, since a division by zero
    // could print inf or nan, which JSON does not allow.
    const double speed = result.decode_seconds > 0.0 ? result.steps / result.decode_seconds : 0.0;
    out += format_numbers((",\"" + p + "decode_tps\":%.1f}").c_str(), speed);
    return out;
}

// Codes must match exactly. The returned view refers to a constant with static lifetime, so it can
// be kept.
std::string_view abbreviations_for_language(std::string_view code) {
    if (code == "de") return kGermanAbbreviations;
    if (code == "fr") return kFrenchAbbreviations;
    if (code == "es") return kSpanishAbbreviations;
    if (code == "it") return kItalianAbbreviations;
    if (code == "nl") return kDutchAbbreviations;
    if (code == "pl") return kPolishAbbreviations;
    return kEnglishAbbreviations;
}

bool abbreviation_listed(std::string_view list, std::string_view candidate, bool numeric_only) {
    // The spaces force a match on a whole entry: \"r\" is searched as \" r \" and is not found
    // inside \"Dr\". With numeric_only, \"No\" becomes \" No# \", so the two kinds of entry do not
    // match each other's searches.
    const std::string needle = " " + std::string(candidate) + (numeric_only ? "# " : " ");
    return list.find(needle) != std::string_view::npos;
}

bool starts_sentence(std::string_view word, bool digits_allowed) {
    // Only opening marks keep the loop going; the first other character decides. \"(The\" is
    // judged by its T, and a word that is empty or made only of opening marks gives false.
    for (size_t at = 0; at < word.size();) {
        const auto [c, length] = code_point_at(word, at);
        if (is_opening_mark(c)) {
            at += length;
            continue;
        }
        if (is_upper_case(c)) return true;
        return digits_allowed && c >= '0' && c <= '9';
    }
    return false;
}

bool is_sentence_end(const std::vector<TranscribedWord>& words, size_t k, std::string_view list) {
    const std::string_view word = words[k].word;
    // `k` must be a valid index. The last word has no successor to judge by, so it counts as an
    // end, with or without punctuation, unless it is empty.
    if (k + 1 == words.size()) return !word.empty();
    if (word.empty()) return false;
    std::string_view rest = word;
    bool stripped = false;
    // Peels closing marks off one code point at a time, so \"end.)\" becomes \"end.\". A word of
    // nothing but such marks ends up empty and ends no sentence.
    while (!rest.empty()) {
        const size_t at = last_code_point_start(rest);
        if (!is_closing_mark(code_point_at(rest, at).first)) break;
        rest = rest.substr(0, at);
        stripped = true;
    }
    if (rest.empty()) return false;
    const std::string_view next = words[k + 1].word;
    const char last = rest.back();
    // After these marks, digits do not count as a start: \"what?!\" ends before \"No\" but not
    // before \"no\" or \"5\".
    if (last == '!' || last == '?') return starts_sentence(next, false);
    if (last != '.') return false;
    // A full stop inside closing marks skips the abbreviation tests; a capital at the start of the
    // next word is enough, and a digit is not.
    if (stripped) return starts_sentence(next, false);
    // Drops the whole run of final dots. For \"...\" nothing is left, so the abbreviation tests
    // are skipped and the next word alone decides.
    size_t e = word.size();
    while (e > 0 && word[e - 1] == '.') --e;
    std::string_view prefix;
    if (e > 0) {
        size_t start = e;
        while (start > 0) {
            const auto c = static_cast<unsigned char>(word[start - 1]);
            // Bytes from 0x80 up are accepted whole, so accented letters stay intact. Brackets and
            // quotes stop the walk: \"(Dr.\" yields \"Dr\".
            if (!(is_ascii_alnum(c) || c >= 0x80 || c == '.' || c == '-')) break;
            --start;
        }
        prefix = word.substr(start, e - start);
        if (!prefix.empty() && abbreviation_listed(list, prefix, false)) return false;
        const std::string_view body = word.substr(0, e);
        const size_t dot = body.rfind('.');
        // Catches initials that no list holds: in \"U.S.\" the text after the inner dot is \"S\",
        // all capitals, so the sentence goes on. Hyphens are allowed, as in \"J.-P.\", while
        // \"3.14.\" has the tail \"14\" and passes on.
        if (dot != std::string_view::npos) {
            const std::string_view tail = body.substr(dot + 1);
            bool initials = !tail.empty();
            for (size_t at = 0; at < tail.size() && initials;) {
                const auto [c, length] = code_point_at(tail, at);
                initials = is_upper_case(c) || c == '-';
                at += length;
            }
            if (initials) return false;
        }
    }
    if (!starts_sentence(next, true)) return false;
    const auto first = static_cast<unsigned char>(next.empty() ? 0 : next.front());
    // Number-only entries act just when the next word's first byte is a digit: \"No.\" before
    // \"5\" does not end, while \"2024.\" before \"5\" does because \"2024\" is not listed.
    return !(first >= '0' && first <= '9' && !prefix.empty() && abbreviation_listed(list, prefix, true));
}

}  // namespace tessary::engine
