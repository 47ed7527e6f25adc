// The JSON Schema side of the request-description tests: a copied reference document read and
// compiled with one of its schemas as the root, and what a value breaks, one line each.
#pragma once

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

namespace kestrill::testing {

// A file of tests/reference, parsed.
inline nlohmann::json ReadReference(const std::string& AFile) {
  std::ifstream In(std::string(KESTRILL_REFERENCE_DIR "/") + AFile);
  return nlohmann::json::parse(In);
}

// ADoc compiled with its components/schemas/AName as the root (the rest of the document stays
// there for its $refs).
inline std::unique_ptr<valijson::Schema> CompileSchemaAt(nlohmann::json ADoc,
                                                         const std::string& AName) {
  ADoc["$ref"] = "#/components/schemas/" + AName;
  auto S = std::make_unique<valijson::Schema>();
  valijson::SchemaParser Parser(valijson::SchemaParser::kDraft7);
  valijson::adapters::NlohmannJsonAdapter Adapter(ADoc);
  Parser.populateSchema(Adapter, *S);
  return S;
}

// "" when AValue satisfies ASchema; else each error as AWhere, its place and its description.
// (The adapter reads nlohmann::json: an ordered document would be copied to a temporary.)
inline std::string SchemaErrors(const valijson::Schema& ASchema, const nlohmann::json& AValue,
                                const std::string& AWhere = "") {
  valijson::Validator Validator(valijson::Validator::kStrongTypes);
  valijson::ValidationResults Results;
  valijson::adapters::NlohmannJsonAdapter Adapter(AValue);
  if (Validator.validate(ASchema, Adapter, &Results)) return {};
  std::string Out;
  valijson::ValidationResults::Error E;
  while (Results.popError(E)) {
    Out += AWhere;
    for (const auto& C : E.context) Out += C;
    Out += ": " + E.description + "\n";
  }
  return Out;
}

}  // namespace kestrill::testing
