#include "core/JsonPath.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kestrill {

const TJson* FindJsonPath(const TJson& ARoot, std::string_view APath) {
  const TJson* Cur = &ARoot;
  std::size_t I = 0;
  const std::size_t N = APath.size();
  while (I < N) {
    if (APath[I] == '.') {
      // Dots are merely skipped, so "a..b" reads like "a.b", and an empty path gives the root.
      ++I;
      continue;
    }
    if (APath[I] == '[') {
      std::size_t Close = APath.find(']', I);
      if (Close == std::string_view::npos || !Cur->is_array()) return nullptr;
      std::size_t Index = 0;
      auto Digits = APath.substr(I + 1, Close - I - 1);
      auto [End, Ec] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Index);
      // The whole text between the brackets must be a number: "[1x]", "[-1]" and an overflowing
      // index all end here.
      if (Ec != std::errc() || End != Digits.data() + Digits.size() || Digits.empty())
        return nullptr;
      if (Index >= Cur->size()) return nullptr;
      Cur = &(*Cur)[Index];
      I = Close + 1;
      continue;
    }
    std::size_t End = APath.find_first_of(".[", I);
    if (End == std::string_view::npos) End = N;
    if (!Cur->is_object()) return nullptr;
    auto It = Cur->find(std::string(APath.substr(I, End - I)));
    if (It == Cur->end()) return nullptr;
    Cur = &*It;
    I = End;
  }
  return Cur;
}

std::optional<std::string> JsonPathText(const TJson& ARoot, std::string_view APath) {
  const TJson* V = FindJsonPath(ARoot, APath);
  if (!V || V->is_object() || V->is_array() || V->is_discarded()) return std::nullopt;
  if (V->is_null()) return std::string();
  if (V->is_string()) return V->get<std::string>();
  return V->dump();  // numbers and booleans: their JSON text
}

std::string JsonPathTextOr(const TJson& ARoot, std::string_view APath, std::string_view ADefault) {
  auto V = JsonPathText(ARoot, APath);
  return V ? *V : std::string(ADefault);
}

bool JsonNestsDeeperThan(std::string_view AText, int AMax) {
  int Depth = 0;
  bool InString = false;
  for (std::size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (InString) {
      // Skips the escaped character, so an escaped quote does not end the string and brackets
      // after it stay uncounted.
      if (C == '\\')
        ++I;
      else if (C == '"')
        InString = false;
    } else if (C == '"') {
      InString = true;
    } else if (C == '[' || C == '{') {
      // With AMax 2, "[[[" stops at the third bracket, as 3 > 2; a depth of exactly AMax passes.
      if (++Depth > AMax) return true;
    } else if (C == ']' || C == '}') {
      --Depth;
    }
  }
  return false;
}

bool JsonObjectWiderThan(std::string_view AText, std::size_t AMax) {
  std::vector<std::size_t> Open;  // members of each open container; SIZE_MAX marks an array
  constexpr std::size_t kArray = SIZE_MAX;
  bool AfterBrace = false;  // the last token opened an object: a member starts unless it closes
  bool InString = false;
  for (std::size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (InString) {
      if (C == '\\')
        ++I;
      else if (C == '"')
        InString = false;
      continue;
    }
    if (C == ' ' || C == '\n' || C == '\r' || C == '\t') continue;
    if (AfterBrace) {
      AfterBrace = false;
      if (C != '}' && (Open.back() = 1) > AMax) return true;
    }
    if (C == '"') {
      InString = true;
    } else if (C == '{') {
      Open.push_back(0);
      AfterBrace = true;
    } else if (C == '[') {
      Open.push_back(kArray);
    } else if (C == ']' || C == '}') {
      if (!Open.empty()) Open.pop_back();
    } else if (C == ',' && !Open.empty() && Open.back() != kArray) {
      if (++Open.back() > AMax) return true;
    }
  }
  return false;
}

namespace {

// What the parts of a parsed document cost: a value's slot, a container's or a long text's
// allocation (with the allocator's own bookkeeping), a member's key beside its value.
constexpr std::size_t kAllocation = 16;
constexpr std::size_t kSlot = sizeof(TJson);
std::size_t TextCost(std::size_t ALength) {
  return ALength < sizeof(std::string) / 2 ? 0 : ALength + 1 + kAllocation;
}
constexpr std::size_t kObjectCost = sizeof(TJson::object_t) + kAllocation;
constexpr std::size_t kArrayCost = sizeof(TJson::array_t) + kAllocation;
constexpr std::size_t kStringCost = sizeof(std::string) + kAllocation;
constexpr std::size_t kMemberCost = sizeof(std::string);

enum class TParseFault { None, Invalid, Deep, Wide, Large };

// Builds the document from nlohmann's SAX events. nlohmann's own builder inserts each member
// of an ordered object after a linear search for its key, which makes a wide object quadratic;
// here an object's members are gathered first (a hash index finds repeated keys once an
// object is past a few members) and moved into the object when it closes.
class TDomBuilder {
 public:
  using number_integer_t = TJson::number_integer_t;
  using number_unsigned_t = TJson::number_unsigned_t;
  using number_float_t = TJson::number_float_t;
  using string_t = TJson::string_t;
  using binary_t = TJson::binary_t;

  explicit TDomBuilder(const TJsonLimits& ALimits) : FLimits(ALimits) {}

  bool null() { return Put(TJson(nullptr)) != nullptr; }
  bool boolean(bool AValue) { return Put(TJson(AValue)) != nullptr; }
  bool number_integer(number_integer_t AValue) { return Put(TJson(AValue)) != nullptr; }
  bool number_unsigned(number_unsigned_t AValue) { return Put(TJson(AValue)) != nullptr; }
  bool number_float(number_float_t AValue, const string_t&) {
    return Put(TJson(AValue)) != nullptr;
  }
  bool string(string_t& AValue) {
    if (!Spend(kStringCost + TextCost(AValue.size()))) return false;
    return Put(TJson(std::move(AValue))) != nullptr;
  }
  bool binary(binary_t&) { return Fail(TParseFault::Invalid); }

  bool start_object(std::size_t) { return Open(TJson::value_t::object, kObjectCost); }
  bool key(string_t& AKey) {
    TFrame& F = FFrames.back();
    if (auto Seen = Find(F, AKey)) {
      FSlot = &F.Members[*Seen].second;  // the last value wins, in the first place
      return true;
    }
    if (FLimits.MaxMembers != 0 && F.Members.size() >= FLimits.MaxMembers)
      return Fail(TParseFault::Wide);
    if (!Spend(kMemberCost + TextCost(AKey.size()))) return false;
    if (F.Index) F.Index->emplace(AKey, F.Members.size());
    F.Members.emplace_back(std::move(AKey), TJson());
    FSlot = &F.Members.back().second;
    return true;
  }
  bool end_object() {
    TFrame& F = FFrames.back();
    auto& Map = static_cast<TJson::object_t::Container&>(F.Value->get_ref<TJson::object_t&>());
    Map.reserve(F.Members.size());
    for (auto& [K, V] : F.Members) Map.emplace_back(std::move(K), std::move(V));
    FFrames.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return Open(TJson::value_t::array, kArrayCost); }
  bool end_array() {
    FFrames.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return Fail(TParseFault::Invalid);
  }

  TJson& Root() { return FRoot; }
  TParseFault Fault() const { return FFault; }

 private:
  struct TFrame {
    TJson* Value;
    std::vector<std::pair<std::string, TJson>> Members;  // an object's, until it closes
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> Index;
  };
  // Past this many members a repeated key is looked up in a hash index, not by a scan.
  static constexpr std::size_t kScanned = 16;

  static std::optional<std::size_t> Find(TFrame& AFrame, const std::string& AKey) {
    auto& M = AFrame.Members;
    if (!AFrame.Index && M.size() > kScanned) {
      AFrame.Index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t I = 0; I < M.size(); ++I) AFrame.Index->emplace(M[I].first, I);
    }
    if (AFrame.Index) {
      auto It = AFrame.Index->find(AKey);
      if (It == AFrame.Index->end()) return std::nullopt;
      return It->second;
    }
    for (std::size_t I = 0; I < M.size(); ++I)
      if (M[I].first == AKey) return I;
    return std::nullopt;
  }

  bool Fail(TParseFault AFault) {
    if (FFault == TParseFault::None) FFault = AFault;
    return false;
  }
  bool Spend(std::size_t ABytes) {
    if (FLimits.Cancel && FLimits.Cancel->load(std::memory_order_relaxed))
      return Fail(TParseFault::Invalid);
    FFootprint += ABytes;
    return FLimits.MaxFootprint == 0 || FFootprint <= FLimits.MaxFootprint ||
           Fail(TParseFault::Large);
  }
  // Where the next value goes: the root, the end of the open array, or the member just named.
  TJson* Put(TJson&& AValue) {
    if (!Spend(kSlot)) return nullptr;
    if (FFrames.empty()) {
      FRoot = std::move(AValue);
      return &FRoot;
    }
    TJson* V = FFrames.back().Value;
    if (V->is_array()) {
      auto& A = V->get_ref<TJson::array_t&>();
      A.push_back(std::move(AValue));
      return &A.back();
    }
    *FSlot = std::move(AValue);
    return FSlot;
  }
  bool Open(TJson::value_t AType, std::size_t ACost) {
    if (FFrames.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return Fail(TParseFault::Deep);
    if (!Spend(ACost)) return false;
    TJson* V = Put(TJson(AType));
    if (!V) return false;
    FFrames.push_back({V, {}, nullptr});
    return true;
  }

  const TJsonLimits& FLimits;
  TJson FRoot;
  std::vector<TFrame> FFrames;
  TJson* FSlot = nullptr;
  std::size_t FFootprint = 0;
  TParseFault FFault = TParseFault::None;
};

std::string SizeText(std::size_t ABytes) {
  if (ABytes >= (std::size_t{1} << 20)) return std::to_string(ABytes >> 20) + " MB";
  return std::to_string(ABytes >> 10) + " KB";
}

}  // namespace

std::size_t JsonFootprint(const TJson& ADoc) {
  std::size_t Bytes = 0;
  std::vector<const TJson*> Todo{&ADoc};
  while (!Todo.empty()) {
    const TJson* V = Todo.back();
    Todo.pop_back();
    Bytes += kSlot;
    if (V->is_string()) {
      Bytes += kStringCost + TextCost(V->get_ref<const std::string&>().size());
    } else if (V->is_object()) {
      Bytes += kObjectCost;
      for (const auto& [K, Sub] : V->get_ref<const TJson::object_t&>()) {
        Bytes += kMemberCost + TextCost(K.size());
        Todo.push_back(&Sub);
      }
    } else if (V->is_array()) {
      Bytes += kArrayCost;
      for (const TJson& Sub : *V) Todo.push_back(&Sub);
    }
  }
  return Bytes;
}

std::optional<TJson> ParseJson(std::string_view AText, const TJsonLimits& ALimits,
                               std::string* AWhy) {
  TDomBuilder Builder(ALimits);
  const bool Ok = TJson::sax_parse(AText.begin(), AText.end(), &Builder);
  if (Ok && Builder.Fault() == TParseFault::None) return std::move(Builder.Root());
  if (AWhy) {
    switch (Builder.Fault()) {
      case TParseFault::Deep:
        *AWhy = "JSON의 중첩이 너무 깊습니다 (최대 " + std::to_string(kMaxJsonDepth) + "단계)";
        break;
      case TParseFault::Wide:
        *AWhy = "JSON 객체의 항목이 너무 많습니다 (한 객체에 최대 " +
                std::to_string(ALimits.MaxMembers) + "개)";
        break;
      case TParseFault::Large:
        *AWhy = "JSON을 읽으면 너무 커집니다 (최대 " + SizeText(ALimits.MaxFootprint) + ")";
        break;
      case TParseFault::None:
      case TParseFault::Invalid:
        AWhy->clear();
        break;
    }
  }
  return std::nullopt;
}

}  // namespace kestrill
