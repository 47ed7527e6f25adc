// An attached image goes to each provider that takes images under its own type, as the file's
// extension names it: a PNG is never sent as JPEG, and DeepSeek (text only) gets no image part.
#include <gtest/gtest.h>

#include <string>

#include "core/ChatTypes.h"
#include "core/FileHelpers.h"
#include "providers/ClaudeRequest.h"
#include "providers/GeminiRequest.h"
#include "providers/OpenAIMessages.h"
#include "providers/RequestBody.h"

using namespace kestrill;

namespace {

// The payload is the same for each extension, so the type GetMimeType derives from the extension,
// passed with its dot, is what tells one history from another.
TChatHistory WithImage(const std::string& AExt) {
  TChatMessage M = CreateChatMessage("user", "이 그림은?");
  M.AttachedFilePath = "/home/me/chart" + AExt;
  M.MimeType = GetMimeType(AExt);
  M.ImageBase64 = "iVBORw0KGgo=";
  return {M};
}

}  // namespace

TEST(ImageType, EachProviderNamesTheImagesOwnType) {
  // The ".PNG" row holds the lookup to ignoring case, and ".jpg" and ".jpeg" must both give
  // image/jpeg.
  const struct {
    const char* Ext;
    const char* Type;
  } Images[] = {{".png", "image/png"},
                {".PNG", "image/png"},
                {".jpg", "image/jpeg"},
                {".jpeg", "image/jpeg"},
                {".webp", "image/webp"}};
  for (const auto& I : Images) {
    const TChatHistory H = WithImage(I.Ext);
    const std::string Type = I.Type;
    {
      // The builder takes Body and runs first, as the argument of Serialize on that same Body. A
      // new Body for each provider keeps one request's state out of the next.
      TRequestBody Body;
      const std::string S = Body.Serialize(BuildOpenAIPlainRequest(H, "gpt", {}, Body));
      EXPECT_NE(S.find("\"url\":\"data:" + Type + ";base64,iVBORw0KGgo=\""), std::string::npos)
          << "OpenAI " << I.Ext << ": " << S;
    }
    {
      TRequestBody Body;
      const std::string S = Body.Serialize(BuildClaudePlainRequest(H, "claude", Body));
      // The quotes around the type make the match exact, so a longer value that merely contains it
      // would fail.
      EXPECT_NE(S.find("\"media_type\":\"" + Type + "\""), std::string::npos)
          << "Claude " << I.Ext << ": " << S;
    }
    {
      TRequestBody Body;
      const std::string S = Body.Serialize(BuildGeminiPlainRequest(H, Body));
      EXPECT_NE(S.find("\"mime_type\":\"" + Type + "\""), std::string::npos)
          << "Gemini " << I.Ext << ": " << S;
    }
    {
      // Same builder as the OpenAI block; TextOnly alone must remove the data URL, whose "base64"
      // marker is searched for.
      TMessageListOptions DeepSeek;
      DeepSeek.TextOnly = true;
      TRequestBody Body;
      const std::string S = Body.Serialize(BuildOpenAIPlainRequest(H, "deepseek", DeepSeek, Body));
      EXPECT_EQ(S.find("base64"), std::string::npos) << "DeepSeek " << I.Ext << ": " << S;
    }
  }
}
