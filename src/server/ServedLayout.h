// The served window's layout and look as the settings file keeps them: the sidebar shown or not
// and its width, the chat's text size (and the input box's) and the theme. Read at start, the
// text size written the moment it changes, the sidebar at close.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/Config.h"

namespace kestrill {

inline constexpr int kDefaultChatFontSize = 15;
inline constexpr int kMinChatFontSize = 10;
inline constexpr int kMaxChatFontSize = 32;
inline constexpr double kDefaultSidebarWidth = 250;

struct TServedLayout {
  bool Sidebar = true;
  double SidebarWidth = kDefaultSidebarWidth;  // the width the user chose, also while hidden
  int ChatFontSize = kDefaultChatFontSize;     // pixels
  double InputPoints = 0;  // the input box's size in points by the settings (0: as the chat)
  std::string Theme = "system";

  static TServedLayout Read(const TConfig& AConfig);
  // What the window keeps at close: the sidebar's check and width.
  void WriteAtClose(TConfig& AConfig) const;
  // Ctrl+plus (1), Ctrl+minus (-1), Ctrl+0 (0): true when the size changed.
  bool StepFontSize(int AStep);
  // A width the page reports after a drag; anything no screen has is refused.
  bool SetSidebarWidth(double AWidth);
  // The page's "layout" message.
  nlohmann::ordered_json ToJson() const;
};

}  // namespace kestrill
