#include "tools/qxart/Screens.h"

#include <algorithm>

namespace qxart {

namespace {

// "The software cannot be updated."
constexpr std::u16string_view kCannotUpdate = u"ソフトウェアをアップデートできません。";
// "Press the reset switch."
constexpr std::u16string_view kPressReset = u"リセットスイッチを押してください。";
// "There is no update data for this model."
constexpr std::u16string_view kNoData = u"この機種用のアップデートデータはありません。";

TextBlock Centred(int top, std::vector<std::u16string_view> paragraphs) {
    return TextBlock{top, std::move(paragraphs), Icon::None, true, false};
}

TextBlock WithIcon(int top, Icon icon, std::vector<std::u16string_view> paragraphs) {
    return TextBlock{top, std::move(paragraphs), icon, false, false};
}

TextBlock Boxed(int top, bool centred, std::vector<std::u16string_view> paragraphs) {
    return TextBlock{top, std::move(paragraphs), Icon::None, centred, true};
}

// Block tops are for an 800 x 480 screen; the 480 x 320 screens scale them. The English of each
// message is beside it.
const std::vector<ScreenText>& Texts() {
    static const std::vector<ScreenText> texts = {
        {151,
         {Centred(110,
                  {// "Remove the card."
                   u"カードを取り出してください。",
                   // "Then press the reset switch with a ballpoint pen or the like."
                   u"そのあと、ボールペンの先などで\nリセットスイッチを押してください。"})}},
        {152,
         {Centred(100, {kCannotUpdate}),
          WithIcon(170, Icon::Battery,
                   {// "The battery is exhausted."
                    u"電池が消耗しています。",
                    // "Connect the AC adapter and do the update again from the beginning."
                    u"ACアダプターを接続して、\nもう一度最初からアップデートをやり直してください。"}),
          Centred(340, {kPressReset})}},
        {153,
         {Centred(100, {kCannotUpdate}),
          WithIcon(165, Icon::Warning,
                   {// "This update tool is for another model."
                    u"このアップデートツールは別の機種用です。", kNoData,
                    // "Use the update tool that matches this device."
                    u"本機に対応したアップデートツールをお使いください。"}),
          Centred(375, {kPressReset})}},
        {154,
         {Centred(130,
                  {// "This product already has the newest version."
                   u"本機のソフトウェアはすでに最新のバージョンです。",
                   // "No update is needed."
                   u"アップデートの必要はありません。"}),
          Centred(300, {kPressReset})}},
        // The progress bar lies over kProgressBarArea: nothing is written there.
        {155,
         {// "Updating. Please wait."
          Centred(82, {u"アップデート中です。しばらくお待ちください。"}),
          Boxed(226, false,
                {// "CAUTION"
                 u"【ご注意】",
                 // "Until the update is complete, do not switch the device off, do not press the
                 // reset switch and do not remove the card. Otherwise the device may be damaged."
                 u"アップデートが完了するまでは、電源を切ったり、\n"
                 u"リセットスイッチを押したり、カードを取り出したり\n"
                 u"しないでください。本機が故障するおそれがあります。"})}},
        {156,
         {// "The update is complete."
          Centred(210, {u"アップデートが完了しました。"}), Centred(290, {kPressReset})}},
        {157,
         {// "The update failed."
          Centred(210, {u"アップデートに失敗しました。"}),
          // "Press the reset switch to do the update again from the beginning."
          Centred(280, {u"リセットスイッチを押して、\nもう一度最初からアップデートをやり直してください。"})}},
        {158,
         {Centred(100, {kCannotUpdate}),
          WithIcon(170, Icon::Warning,
                   {// "The update data is damaged."
                    u"アップデートデータが壊れています。",
                    // "Download the update data again."
                    u"アップデートデータをもう一度ダウンロードしてください。"}),
          Centred(340, {kPressReset})}},
        {159,
         {// "This tool updates the device to the newest version."
          Centred(96, {u"本機のソフトウェアを最新のバージョンにアップデートします。"}),
          // "Start the update?" "[Y] Yes [N] No"
          Centred(160, {u"アップデートを開始しますか？", u"[Y] はい　　　　[N] いいえ"}),
          // "Read the update instructions carefully before you start."
          Centred(280, {u"開始する前に、アップデートの説明書をよくお読みください。"}),
          // "Y key: start the update   N key: end this tool"
          Boxed(404, true, {u"Yキー：アップデートを開始　　　　Nキー：このツールを終了"})}},
        {160,
         {// "Checking the software version. Please wait."
          Centred(190, {u"ソフトウェアのバージョンを確認しています。", u"しばらくお待ちください。"})}},
        {172,
         {// "The update was cancelled."
          Centred(160, {u"アップデートを中止しました。"}), Centred(260, {kPressReset})}},
        {173,
         {WithIcon(120, Icon::Warning,
                   {// "This model is not a target of this update."
                    u"この機種はアップデートの対象ではありません。", kNoData}),
          Centred(330, {kPressReset})}},
    };
    return texts;
}

} // namespace

std::span<const ScreenText> ScreenTexts() {
    return Texts();
}

const ScreenText* FindScreenText(int id) {
    const auto& texts = Texts();
    auto it = std::find_if(texts.begin(), texts.end(), [id](const ScreenText& t) { return t.id == id; });
    return it == texts.end() ? nullptr : &*it;
}

} // namespace qxart
