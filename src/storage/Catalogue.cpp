/*
 * Turns the chat list between its JSON text and an in-memory list, merges recorded changes into it
 * and sorts it by time. Reading splits the elements into entries and unreadable ones; changes
 * touch only the entries, and formatting writes both back through TChatJsonWriter.
 */
#include "storage/Catalogue.h"

#include <algorithm>

#include "core/TextEncoding.h"
#include "storage/ChatJson.h"

namespace kestrill {
std::string FormatCatalogue(const TCatalogueData& AData) {
  TChatJsonWriter W;
  for (const TChatFile& E : AData.Entries) {
    W.BeginObject();
    W.Member("filename", E.FileName);
    W.Member("title", Utf16Prefix(E.Title, 80));
    W.Member("lastModified", E.LastModified);
    W.EndObject();
  }
  for (const TJson& U : AData.Unreadable) W.Element(U);
  return W.Finish();
}

TCatalogueData ReadCatalogueDocument(const TJson& ADocument) {
  TCatalogueData R;
  if (!ADocument.is_array()) return R;
  for (const TJson& E : ADocument) {
    TChatFile F;
    // An absent or null member still counts as read, so an object without a title becomes an entry
    // with an empty title, which IsListable turns down.
    if (E.is_object() && ReadStringMember(E, "filename", F.FileName) &&
        ReadStringMember(E, "title", F.Title) &&
        ReadStringMember(E, "lastModified", F.LastModified))
      R.Entries.push_back(std::move(F));
    else
      R.Unreadable.push_back(E);
  }
  return R;
}

void ApplyCatalogueChanges(TCatalogueData& AData, const std::vector<TCatalogueChange>& AChanges) {
  auto& L = AData.Entries;
  for (const TCatalogueChange& C : AChanges) {
    auto Named = [&C](const TChatFile& E) { return E.FileName == C.FileName; };
    auto First = std::find_if(L.begin(), L.end(), Named);
    // With files A, B, A listed, a change for A overwrites the first A and erases the last,
    // leaving A, B.
    if (C.Entry && First != L.end()) {
      *First = *C.Entry;
      L.erase(std::remove_if(First + 1, L.end(), Named), L.end());
    } else if (C.Entry) {
      L.push_back(*C.Entry);
    } else {
      // First is the end when nothing matched, so the range is empty and nothing is erased.
      L.erase(std::remove_if(First, L.end(), Named), L.end());
    }
  }
}

void SortNewestFirst(std::vector<TChatFile>& AEntries) {
  // Compared in place, letter by letter: a lower-cased copy per comparison made sorting a list
  // of ten thousand chats a good part of its load.
  const auto Lower = [](char C) {
    return static_cast<unsigned char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
  };
  std::stable_sort(AEntries.begin(), AEntries.end(),
                   [&Lower](const TChatFile& A, const TChatFile& B) {
                     // B is passed before A, which turns the ascending comparison into newest
                     // first.
                     return std::lexicographical_compare(
                         B.LastModified.begin(), B.LastModified.end(), A.LastModified.begin(),
                         A.LastModified.end(),
                         [&Lower](char X, char Y) { return Lower(X) < Lower(Y); });
                   });
}

}  // namespace kestrill
