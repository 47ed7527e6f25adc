#include "server/ServedLayout.h"

#include <algorithm>
#include <cmath>

#include "core/SettingsKeys.h"

namespace kestrill {

namespace {

// Past this no screen shows a sidebar; a hand-edited value out there is not a width.
constexpr double kMaxSidebarWidth = 10000;

bool SaneWidth(double AWidth) {
  return std::isfinite(AWidth) && AWidth > 0 && AWidth <= kMaxSidebarWidth;
}

}  // namespace

TServedLayout TServedLayout::Read(const TConfig& AConfig) {
  TServedLayout L;
  L.Sidebar = AConfig.Read(keys::Sidebar, true);
  const double Width = AConfig.Read(keys::LeftLayoutWidth, kDefaultSidebarWidth);
  L.SidebarWidth = SaneWidth(Width) ? Width : kDefaultSidebarWidth;
  L.ChatFontSize = std::clamp(AConfig.Read(keys::ChatFontSize, kDefaultChatFontSize),
                              kMinChatFontSize, kMaxChatFontSize);
  const double Points = AConfig.Read(keys::FontSize, 0.0);
  // Points a text box can take; anything else leaves the box as large as the chat's text.
  L.InputPoints = std::isfinite(Points) && Points > 0 && Points <= 200 ? Points : 0;
  const std::string Theme = AConfig.Read(keys::Theme, std::string("system"));
  L.Theme = Theme == "light" || Theme == "dark" ? Theme : "system";
  return L;
}

void TServedLayout::WriteAtClose(TConfig& AConfig) const {
  AConfig.Write(keys::LeftLayoutWidth, SidebarWidth);
  AConfig.Write(keys::Sidebar, Sidebar);
}

bool TServedLayout::StepFontSize(int AStep) {
  const int Before = ChatFontSize;
  ChatFontSize = std::clamp(AStep == 0 ? kDefaultChatFontSize : ChatFontSize + AStep,
                            kMinChatFontSize, kMaxChatFontSize);
  return ChatFontSize != Before;
}

bool TServedLayout::SetSidebarWidth(double AWidth) {
  if (!SaneWidth(AWidth)) return false;
  SidebarWidth = AWidth;
  return true;
}

nlohmann::ordered_json TServedLayout::ToJson() const {
  // The input box grows and shrinks with the chat's text, from the size the settings give it.
  const double InputPoints =
      this->InputPoints > 0 ? this->InputPoints * ChatFontSize / kDefaultChatFontSize : 0;
  return {{"sidebar", Sidebar},
          {"sidebarWidth", SidebarWidth},
          {"fontSize", ChatFontSize},
          {"inputPoints", InputPoints},
          {"theme", Theme}};
}

}  // namespace kestrill
