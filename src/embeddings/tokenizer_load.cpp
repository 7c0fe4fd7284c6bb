// Reading tokenizer.json into its components. The vocabulary of the model (hundreds of thousands of
// pieces) is read straight from the text; every other component is small and read as a JSON value.
#include <fmt/format.h>
#include <sodium.h>
#include <unicode/unistr.h>

#include <fstream>
#include <sstream>

#include "embeddings/tokenizer.h"
#include "embeddings/tokenizer_parts.h"
#include "util/json_reader.h"
#include "util/os_error.h"
#include "util/unicode_text.h"

namespace zaltrin::embeddings {

namespace {

using util::Json;
using util::JsonReader;
using Error = std::unexpected<std::string>;

// Either the value read or an error text, to which from_json adds the common prefix.
template <class T>
using Result = std::expected<T, std::string>;

// A member of a component object; absent and null give none.
const Json* member(const Json& object, const char* key) {
  auto found = object.find(key);
  // The pointer leads into `object` and is valid only as long as that lives unchanged.
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// A required text: absent and null are both errors. `what` and `key` go into the message, as in:
// Metaspace without "replacement".
Result<std::string> text_member(const Json& object, const char* what, const char* key) {
  const Json* value = member(object, key);
  if (!value) return Error(fmt::format("{} without \"{}\"", what, key));
  auto text = util::json_to_string(*value);
  if (!text) return Error(fmt::format("{} \"{}\": {}", what, key, text.error()));
  return *text;
}

// Only an absent or null flag takes the fallback; a value of another type is still an error.
Result<bool> bool_member(const Json& object, const char* what, const char* key, bool fallback) {
  const Json* value = member(object, key);
  if (!value) return fallback;
  auto flag = util::json_to_bool(*value);
  if (!flag) return Error(fmt::format("{} \"{}\": {}", what, key, flag.error()));
  return *flag;
}

// A required number. Where a number may be left out, as with pad_id, the caller looks for the
// member first.
Result<uint32_t> u32_member(const Json& object, const char* what, const char* key) {
  const Json* value = member(object, key);
  if (!value) return Error(fmt::format("{} without \"{}\"", what, key));
  auto number = util::json_to_u32(*value);
  if (!number) return Error(fmt::format("{} \"{}\": {}", what, key, number.error()));
  return *number;
}

// The "type" that decides how a component is read. Anything but an object is reported by its JSON
// type name before a member is looked up.
Result<std::string> component_type(const Json& component, const char* what) {
  if (!component.is_object())
    return Error(
        fmt::format("{}: invalid type: {}, expected an object", what, util::json_type_name(component)));
  return text_member(component, what, "type");
}

Result<std::vector<uint8_t>> decode_base64(std::string_view text) {
  // Four characters hold three bytes, and the extra three cover the rounding of the division: 10
  // characters give room for 9 bytes, while at most 7 can come out.
  std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
  size_t length = 0;
  // No characters to ignore are given, so line breaks or blanks inside the text are errors. With
  // no end pointer either, the whole text has to decode, not just its beginning.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return Error("Precompiled: precompiled_charsmap is not base64");
  }
  // Drops the spare room, so that the charsmap parser sees exactly the decoded bytes.
  bytes.resize(length);
  return bytes;
}

// Reads both spellings of a pattern into a compiled ICU pattern, so that replacing needs no case
// for plain strings.
Result<ReplaceRule> read_replace(const Json& component) {
  const Json* pattern = member(component, "pattern");
  // Exactly one member is required because the code below takes the first as the kind and would
  // not see a second.
  if (!pattern || !pattern->is_object() || pattern->size() != 1) {
    return Error("Replace: \"pattern\" must be {\"String\": …} or {\"Regex\": …}");
  }
  const std::string& kind = pattern->begin().key();
  const Json& value = pattern->begin().value();
  if ((kind != "String" && kind != "Regex") || !value.is_string()) {
    return Error("Replace: \"pattern\" must be {\"String\": …} or {\"Regex\": …}");
  }
  // The content may be an empty string, in which case the matches are deleted.
  auto content = text_member(component, "Replace", "content");
  if (!content) return Error(content.error());
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  // A "String" pattern is compiled literally: "." then matches a full stop and not any character.
  const uint32_t flags = kind == "String" ? UREGEX_LITERAL : 0;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(value.get<std::string>()), flags, where, status));
  if (U_FAILURE(status) || !compiled) {
    return Error(fmt::format("Replace: invalid pattern {}: {}", value.dump(), u_errorName(status)));
  }
  return ReplaceRule{std::move(compiled), std::move(*content)};
}

// Flattens the normaliser tree into one list of steps in the order they run. A Sequence holding a
// Precompiled and an inner Sequence with one Replace gives two steps; null gives none.
Result<void> read_normalizer(const Json& component, std::vector<NormalizerStep>& steps, int depth = 0) {
  if (component.is_null()) return {};
  auto type = component_type(component, "normalizer");
  if (!type) return Error(type.error());
  if (*type == "Sequence") {
    const Json* list = member(component, "normalizers");
    if (!list || !list->is_array()) return Error("Sequence normalizer without a \"normalizers\" list");
    // Bounds the recursion on hostile or broken nesting. The outermost Sequence has depth 0, so 17
    // levels are accepted and the 18th is refused.
    if (depth > 16) return Error("Sequence normalizers nested too deep");
    for (const Json& inner : *list) {
      // Steps read before an error stay in the list; this does no harm because the error ends the
      // whole load.
      if (auto read = read_normalizer(inner, steps, depth + 1); !read) return read;
    }
    return {};
  }
  if (*type == "Precompiled") {
    const Json* blob = member(component, "precompiled_charsmap");
    // Only a wrong type is an error here; an absent or null map is treated like an empty one.
    if (blob && !blob->is_string()) return Error("Precompiled: precompiled_charsmap must be a string");
    if (!blob || blob->get_ref<const std::string&>().empty()) return {};  // maps nothing
    auto bytes = decode_base64(blob->get_ref<const std::string&>());
    if (!bytes) return Error(bytes.error());
    auto map = Charsmap::parse(*bytes);
    if (!map) return Error(map.error());
    steps.emplace_back(std::move(*map));
    return {};
  }
  if (*type == "Replace") {
    auto rule = read_replace(component);
    if (!rule) return Error(rule.error());
    steps.emplace_back(std::move(*rule));
    return {};
  }
  // Refused and not skipped, because leaving out a step would give other ids without any sign of
  // it.
  return Error(fmt::format("unknown normalizer type \"{}\"", *type));
}

Result<std::optional<Metaspace>> read_pre_tokenizer(const Json& component) {
  // The empty optional makes encode pass each part to the model as a single word.
  if (component.is_null()) return std::optional<Metaspace>{};
  auto type = component_type(component, "pre_tokenizer");
  if (!type) return Error(type.error());
  if (*type != "Metaspace") return Error(fmt::format("unknown pre_tokenizer type \"{}\"", *type));
  Metaspace metaspace;
  auto replacement = text_member(component, "Metaspace", "replacement");
  if (!replacement) return Error(replacement.error());
  icu::UnicodeString as_utf16 = icu::UnicodeString::fromUTF8(*replacement);
  // Counted in code points, since the usual "▁" is one character but three bytes in UTF-8.
  if (replacement->empty() || as_utf16.countChar32() != 1) {
    return Error("Metaspace: \"replacement\" must be one character");
  }
  metaspace.replacement = *replacement;
  auto split = bool_member(component, "Metaspace", "split", true);
  if (!split) return Error(split.error());
  metaspace.split = *split;
  // The older spelling add_prefix_space (true: always, false: never) and the newer prepend_scheme.
  if (const Json* scheme = member(component, "prepend_scheme")) {
    // A value that is not a string becomes its JSON text, which equals none of the three names,
    // and so ends in the error below.
    const std::string name = scheme->is_string() ? scheme->get<std::string>() : scheme->dump();
    if (name == "always") {
      metaspace.prepend = PrependScheme::Always;
    } else if (name == "first") {
      metaspace.prepend = PrependScheme::First;
    } else if (name == "never") {
      metaspace.prepend = PrependScheme::Never;
    } else {
      return Error(fmt::format("Metaspace: unknown prepend_scheme {}", scheme->dump()));
    }
  }
  // Read even when prepend_scheme is present, because the two may contradict each other.
  auto prefix = bool_member(component, "Metaspace", "add_prefix_space", true);
  if (!prefix) return Error(prefix.error());
  // Only false changes anything. With true or no value the declared scheme stands, so "first"
  // together with true remains First.
  if (!*prefix) {
    // False agrees with "never" or with no scheme at all; with "always" or "first" the file
    // contradicts itself and is refused.
    if (member(component, "prepend_scheme") && metaspace.prepend != PrependScheme::Never) {
      return Error("Metaspace: add_prefix_space does not match declared prepend_scheme");
    }
    metaspace.prepend = PrependScheme::Never;
  }
  return std::optional<Metaspace>(std::move(metaspace));
}

// Shared by truncation and padding; an absent direction means Right. Values that are not strings
// compare unequal to both names and are reported as unknown.
Result<Direction> read_direction(const Json& object, const char* what) {
  const Json* value = member(object, "direction");
  if (!value) return Direction::Right;
  if (*value == "Right") return Direction::Right;
  if (*value == "Left") return Direction::Left;
  return Error(fmt::format("{}: unknown direction {}", what, value->dump()));
}

// Null switches truncation off. An object must give max_length, while direction and strategy may
// be left out.
Result<std::optional<Truncation>> read_truncation(const Json& object) {
  if (object.is_null()) return std::optional<Truncation>{};
  if (!object.is_object()) return Error("truncation must be an object or null");
  auto max_length = u32_member(object, "truncation", "max_length");
  if (!max_length) return Error(max_length.error());
  auto direction = read_direction(object, "truncation");
  if (!direction) return Error(direction.error());
  Truncation truncation{*max_length, *direction, false};
  if (const Json* strategy = member(object, "strategy")) {
    // Accepted here although encoding a single text with it gives an error, so such a file loads
    // and the error appears in truncate.
    if (*strategy == "OnlySecond") {
      truncation.only_second = true;
    } else if (*strategy != "LongestFirst" && *strategy != "OnlyFirst") {
      return Error(fmt::format("truncation: unknown strategy {}", strategy->dump()));
    }
  }
  return std::optional<Truncation>(truncation);
}

// Null switches padding off. Every member of the object may be left out, in which case the Padding
// default stays.
Result<std::optional<Padding>> read_padding(const Json& object) {
  if (object.is_null()) return std::optional<Padding>{};
  if (!object.is_object()) return Error("padding must be an object or null");
  Padding padding;
  if (const Json* strategy = member(object, "strategy")) {
    // The strategy is either the string "BatchLongest" or an object such as {"Fixed": 128}.
    if (strategy->is_object() && strategy->contains("Fixed")) {
      auto length = util::json_to_u32(strategy->at("Fixed"));
      if (!length) return Error(fmt::format("padding \"Fixed\": {}", length.error()));
      padding.fixed_length = *length;
    } else if (*strategy != "BatchLongest") {
      return Error(fmt::format("padding: unknown strategy {}", strategy->dump()));
    }
  }
  auto direction = read_direction(object, "padding");
  if (!direction) return Error(direction.error());
  padding.direction = *direction;
  if (const Json* multiple = member(object, "pad_to_multiple_of")) {
    auto value = util::json_to_u32(*multiple);
    if (!value) return Error(fmt::format("padding \"pad_to_multiple_of\": {}", value.error()));
    padding.multiple_of = *value;
  }
  // Looked up first because u32_member treats an absent number as an error, while here it means
  // the default id.
  if (member(object, "pad_id")) {
    auto id = u32_member(object, "padding", "pad_id");
    if (!id) return Error(id.error());
    padding.pad_id = *id;
  }
  return std::optional<Padding>(padding);
}

// A template piece: {"Sequence": {"id": "A", "type_id": 0}} or {"SpecialToken": {"id": "<s>", …}}.
Result<std::optional<std::vector<TemplatePiece>>> read_post_processor(const Json& component) {
  // Without a template the ids go out with nothing added.
  if (component.is_null()) return std::optional<std::vector<TemplatePiece>>{};
  auto type = component_type(component, "post_processor");
  if (!type) return Error(type.error());
  if (*type != "TemplateProcessing") return Error(fmt::format("unknown post_processor type \"{}\"", *type));
  const Json* single = member(component, "single");
  if (!single || !single->is_array()) return Error("TemplateProcessing without a \"single\" template");
  // Not checked yet: a template that names no special token can do without this table.
  const Json* specials = member(component, "special_tokens");
  std::vector<TemplatePiece> pieces;
  for (const Json& piece : *single) {
    if (!piece.is_object() || piece.size() != 1) return Error("TemplateProcessing: invalid template piece");
    const std::string& kind = piece.begin().key();
    const Json& body = piece.begin().value();
    if (!body.is_object()) return Error("TemplateProcessing: invalid template piece");
    auto id = text_member(body, "TemplateProcessing piece", "id");
    if (!id) return Error(id.error());
    if (kind == "Sequence") {
      // Encoding takes one text, so there is no second sequence to put in the place of a "B".
      if (*id != "A") return Error("TemplateProcessing: the single template may only hold sequence A");
      // Marks where the text goes. It carries no ids, which keeps truncate's count of added ids
      // right.
      pieces.push_back({true, {}});
    } else if (kind == "SpecialToken") {
      // The template only names the token; its ids stand in the special_tokens table under that
      // name.
      const Json* special = specials && specials->is_object() ? member(*specials, id->c_str()) : nullptr;
      const Json* ids = special ? member(*special, "ids") : nullptr;
      if (!ids || !ids->is_array()) {
        return Error(fmt::format("TemplateProcessing: missing special token \"{}\"", *id));
      }
      TemplatePiece special_piece;
      // One special token may stand for several ids, which are added in the order listed.
      for (const Json& value : *ids) {
        auto number = util::json_to_u32(value);
        if (!number) return Error(fmt::format("TemplateProcessing \"{}\": {}", *id, number.error()));
        special_piece.ids.push_back(*number);
      }
      pieces.push_back(std::move(special_piece));
    } else {
      return Error(fmt::format("TemplateProcessing: unknown template piece \"{}\"", kind));
    }
  }
  return std::optional<std::vector<TemplatePiece>>(std::move(pieces));
}

// Returns the special tokens first and then the others, each group in file order. The order
// decides between tokens with the same content, since both next_match and token_to_id settle on
// the first.
Result<std::vector<AddedToken>> read_added_tokens(const Json& list) {
  std::vector<AddedToken> specials;
  std::vector<AddedToken> others;
  if (list.is_null()) return specials;
  if (!list.is_array()) return Error("added_tokens must be a list");
  for (const Json& entry : list) {
    if (!entry.is_object()) return Error("added_tokens: each entry must be an object");
    AddedToken token;
    auto content = text_member(entry, "added token", "content");
    if (!content) return Error(content.error());
    auto id = u32_member(entry, "added token", "id");
    if (!id) return Error(id.error());
    token.content = std::move(*content);
    token.id = *id;
    auto special = bool_member(entry, "added token", "special", false);
    auto single_word = bool_member(entry, "added token", "single_word", false);
    auto lstrip = bool_member(entry, "added token", "lstrip", false);
    auto rstrip = bool_member(entry, "added token", "rstrip", false);
    // Checked before the next line, which reads the value of `special`.
    if (!special || !single_word || !lstrip || !rstrip) return Error("added token: invalid flag");
    // By default a special token is looked for in the raw text and an ordinary one in the
    // normalised text.
    auto normalized = bool_member(entry, "added token", "normalized", !*special);
    if (!normalized) return Error(normalized.error());
    token.single_word = *single_word;
    token.lstrip = *lstrip;
    token.rstrip = *rstrip;
    token.normalized = *normalized;
    if (token.content.empty()) continue;  // an empty token can never match
    (*special ? specials : others).push_back(std::move(token));
  }
  specials.insert(specials.end(), std::make_move_iterator(others.begin()),
                  std::make_move_iterator(others.end()));
  return specials;
}

// The model object, read field by field so that its vocabulary never becomes a JSON value.
Result<UnigramModel> read_model(JsonReader& reader) {
  if (auto ok = reader.begin_object(); !ok) return Error(ok.error());
  // The fields may come in any order, so the type can be judged only after the loop, when
  // everything has been read.
  std::optional<std::string> type;
  std::optional<uint32_t> unk_id;
  bool byte_fallback = false;
  std::vector<std::pair<std::string, double>> vocab;
  // Tells an empty list from a missing one, which an empty `vocab` alone could not do.
  bool vocab_seen = false;
  while (true) {
    auto key = reader.next_key();
    if (!key) return Error(key.error());
    // No key means that the object has ended.
    if (!*key) break;
    if (**key == "type") {
      auto text = reader.read_string();
      if (!text) return Error(text.error());
      type = std::move(*text);
    } else if (**key == "unk_id") {
      // A null leaves the id unset, the same as leaving the field out.
      if (!reader.read_null()) {
        auto id = reader.read_u32();
        if (!id) return Error(id.error());
        unk_id = *id;
      }
    } else if (**key == "byte_fallback") {
      // As above, null counts as absent and keeps the default of false.
      if (!reader.read_null()) {
        auto flag = reader.read_bool();
        if (!flag) return Error(flag.error());
        byte_fallback = *flag;
      }
    } else if (**key == "vocab" && reader.peek() == JsonReader::Kind::Array) {
      // [["piece", score], ...]
      vocab_seen = true;
      if (auto ok = reader.begin_array(); !ok) return Error(ok.error());
      while (true) {
        auto more = reader.has_next_element();
        if (!more) return Error(more.error());
        if (!*more) break;
        if (auto ok = reader.begin_array(); !ok) return Error(ok.error());
        // The reader is asked before each element. The first two answers must be yes and the third
        // no, so an entry such as ["a"] or ["a", -1.5, 0] is refused.
        auto first = reader.has_next_element();
        if (!first || !*first) return Error(reader.error("a vocabulary entry must be [piece, score]"));
        auto piece = reader.read_string();
        if (!piece) return Error(piece.error());
        auto second = reader.has_next_element();
        if (!second || !*second) return Error(reader.error("a vocabulary entry must be [piece, score]"));
        auto score = reader.read_f64();
        if (!score) return Error(score.error());
        auto end = reader.has_next_element();
        if (!end || *end) return Error(reader.error("a vocabulary entry must be [piece, score]"));
        // File order has to be kept: in the Unigram format a piece's id is its position in this
        // list.
        vocab.emplace_back(std::move(*piece), *score);
      }
    } else {
      // Other models' fields (a BPE vocabulary object, merges, ...): the type decides below.
      if (auto ok = reader.ignore_value(); !ok) return Error(ok.error());
    }
  }
  if (!type) return Error("model without \"type\"");
  // Comes before the vocabulary check so that a file with another kind of model is told its type
  // is unknown, not that a list is missing.
  if (*type != "Unigram") return Error(fmt::format("unknown model type \"{}\"", *type));
  if (!vocab_seen) return Error("Unigram model without a \"vocab\" list");
  return UnigramModel::build(std::move(vocab), unk_id, byte_fallback);
}

// Reads the value of one top-level key into `parts`. Each successful path consumes exactly that
// value, which leaves the reader ready for the next key.
Result<void> read_component(JsonReader& reader, const std::string& key, TokenizerParts& parts) {
  // Handled before the general read_value below, which would build a JSON value of the whole
  // vocabulary.
  if (key == "model") {
    auto model = read_model(reader);
    if (!model) return Error(model.error());
    parts.model.emplace(std::move(*model));
    return {};
  }
  if (key != "version" && key != "truncation" && key != "padding" && key != "added_tokens" &&
      key != "normalizer" && key != "pre_tokenizer" && key != "post_processor") {
    // The decoder (we never decode) and keys of newer files.
    if (auto ok = reader.ignore_value(); !ok) return Error(ok.error());
    return {};
  }
  auto value = reader.read_value();
  if (!value) return Error(value.error());
  if (key == "version") {
    // Checked only if the key is there; a file without a version is accepted.
    if (*value != "1.0") return Error(fmt::format("unknown tokenizer version {}", value->dump()));
  } else if (key == "truncation") {
    auto truncation = read_truncation(*value);
    if (!truncation) return Error(truncation.error());
    parts.truncation = *truncation;
  } else if (key == "padding") {
    auto padding = read_padding(*value);
    if (!padding) return Error(padding.error());
    parts.padding = *padding;
  } else if (key == "added_tokens") {
    auto tokens = read_added_tokens(*value);
    if (!tokens) return Error(tokens.error());
    // Ids are still those of the file at this point; from_json may change them once the model is
    // known.
    parts.added_tokens = std::move(*tokens);
  } else if (key == "normalizer") {
    if (auto read = read_normalizer(*value, parts.normalizers); !read) return read;
  } else if (key == "pre_tokenizer") {
    auto metaspace = read_pre_tokenizer(*value);
    if (!metaspace) return Error(metaspace.error());
    parts.metaspace = std::move(*metaspace);
  } else {
    // Only post_processor is left here, since unknown keys have returned above.
    auto single = read_post_processor(*value);
    if (!single) return Error(single.error());
    parts.single_template = std::move(*single);
  }
  return {};
}

}  // namespace

// Reads the components in whatever order the file has them, then does the work that needs several
// at once: the ids of added tokens and, in the constructor, the matchers.
std::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view json) {
  auto fail = [](const std::string& why) {
    return std::unexpected(fmt::format("invalid tokenizer.json: {}", why));
  };
  // On the heap from the start, so that the finished parts pass to the Tokenizer without changing
  // address.
  auto parts = std::make_unique<TokenizerParts>();
  JsonReader reader(json);
  if (auto ok = reader.begin_object(); !ok) return fail(ok.error());
  while (true) {
    auto key = reader.next_key();
    if (!key) return fail(key.error());
    if (!*key) break;
    if (auto read = read_component(reader, **key, *parts); !read) return fail(read.error());
  }
  if (auto ok = reader.finish(); !ok) return fail(ok.error());
  // The model is the one component that must be present; without the others their steps are left
  // out of encoding.
  if (!parts->model) return fail("no model");
  // An added token that is also a piece of the vocabulary takes the piece's id.
  for (AddedToken& token : parts->added_tokens) {
    // Has to wait until the loop is over because added_tokens may stand before the model in the
    // file. If "<s>" is listed with id 7 but is piece 0 of the vocabulary, it gets 0.
    if (auto id = parts->model->piece_id(token.content)) token.id = *id;
  }
  // The constructor normalises token contents, so the normaliser steps must be complete by now.
  return Tokenizer(std::move(parts));
}

std::expected<Tokenizer, std::string> Tokenizer::load(const std::filesystem::path& file) {
  // Binary mode hands the bytes to the JSON reader as they are, without line-end conversion.
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::unexpected(fmt::format("cannot read {}: {}", file.string(), util::os_error_text(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    return std::unexpected(fmt::format("cannot read {}: {}", file.string(), util::os_error_text(errno)));
  // The view spares a second copy of a large file and stays valid because `text` lives until
  // from_json returns.
  return from_json(text.view());
}

}  // namespace zaltrin::embeddings
