/*
 * Builds one HTML page that needs no other file: style, script and the frame images are all
 * embedded in it. The texts and tables come from the run's JSON, the images from the frame files
 * named in the RunOutcome, and the plan section from the Plan made before the run. WriteRunReport
 * has the whole page built in memory and writes it only then, so a frame that cannot be read
 * leaves the target untouched.
 */
#include "RunReport.h"

#include "HtmlText.h"
#include "ScreenNames.h"
#include "tools/qxpkg/AtomicFile.h"

#include <sodium.h>

#include <span>

namespace qxsim {

namespace {

using nlohmann::json;

// sodium_base64_encoded_len counts the closing NUL as well: 3 bytes need 5 characters of room, of
// which 4 are kept. The padded variant is the one data URLs use.
std::string Base64(std::span<const uint8_t> bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

// JSON inside a script element: "</" would end the element.
std::string ScriptJson(const json& j) {
    std::string out;
    // With the replace handler, invalid UTF-8 turns into U+FFFD; a plain dump() would throw on it.
    for (char c : j.dump(-1, ' ', false, json::error_handler_t::replace)) {
        // In JSON a "<" can stand only inside a string, where JSON.parse turns the escape back
        // into the same character. The data is unchanged, yet the HTML parser meets no tag in it.
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return out;
}

// A string comes without the quotes that dump() would put around it; other values come as JSON
// text, so 12 gives 12 and null gives null. Nothing is escaped for HTML here.
std::string AsText(const json& j) {
    return j.is_string() ? j.get<std::string>() : j.dump();
}

// The class names and the timeline id are those RunReportHtml writes into the page, and have to
// change together with it.
constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; }
td, th { border: 1px solid #bbb; padding: 0.2em 0.6em; text-align: left; vertical-align: top; }
th { background: #eee; }
img.screen { image-rendering: pixelated; border: 8px solid #111; border-radius: 6px; display: block; }
#timeline { width: 48em; }
pre { background: #f6f6f6; padding: 0.6em; max-height: 30em; overflow: auto; font-size: 0.85em; }
.ok { color: #070; } .bad { color: #a00; }
)";

// The slider steps through the frames kept in the file; the page reads without it too.
constexpr const char* kScript = R"(
const frames = JSON.parse(document.getElementById('frames').textContent);
const slider = document.getElementById('timeline');
const img = document.getElementById('frame');
const info = document.getElementById('frame-info');
function show(i) {
  const f = frames[i];
  img.src = f.src;
  info.textContent = `frame ${i + 1} of ${frames.length}: ${f.time} ms, screen ${f.screen}` +
    (f.meaning ? ` (${f.meaning})` : '') + (f.bar >= 0 ? `, bar ${f.bar}` : '');
}
slider.addEventListener('input', () => show(Number(slider.value)));
if (frames.length) show(frames.length - 1);
)";

} // namespace

// in.run must be an object made by RunJson: operator[] on a const json requires the key to exist.
// On failure html holds the beginning of a page and is not to be used.
bool RunReportHtml(const RunReportInput& in, std::string& html, std::string* error) {
    const json& run = in.run;
    const std::string dir = AsText(run["device"]);
    const int final = run["finalScreen"]["screen"];
    html = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>qxsim run: " +
           HtmlEscape(dir) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    html += "<h1>qxsim run: " + HtmlEscape(dir) + "</h1>\n";
    // Each branch of the success test supplies the rest of the class attribute along with the
    // text, which is why the quote is closed inside the strings.
    html += "<p>Final screen <b>" + std::to_string(final) +
            "</b>: " + HtmlEscape(AsText(run["finalScreen"]["meaning"])) + " <span class=\"" +
            (run["success"] ? "ok\">success" : "bad\">not a success") + "</span>, at " +
            std::to_string(run["endTime"].get<uint64_t>()) + " ms (" +
            (run["returned"] ? "the program ended" : "waiting for the user") + ").</p>\n";

    html += "<h2>Installed versions</h2>\n<table><tr><th></th><th>before</th><th>after</th></tr>\n";
    for (const char* k : {"mcu", "diag", "os", "dic"}) {
        html += std::string("<tr><th>") + k + "</th><td>" + HtmlEscape(AsText(run["installedBefore"][k])) +
                "</td><td>" + HtmlEscape(AsText(run["installedAfter"][k])) + "</td></tr>\n";
    }
    html += "</table>\n";

    // Without a plan the whole section is left out.
    if (in.plan != nullptr) {
        const Plan& plan = *in.plan;
        html += "<h2>The plan for the card in the slot</h2>\n<p>" +
                std::string(plan.card ? "A card is in the slot." : "No card is in the slot.") +
                " Foreseen final screen: " + std::to_string(plan.run.finalScreen) + " (" +
                HtmlEscape(std::string(ScreenMeaning(plan.run.finalScreen))) + ").</p>\n";
        html += "<table><tr><th>component</th><th>package</th><th>version</th><th>found</th><th>updated</"
                "th></tr>\n";
        // One index serves both arrays, so the packages and kComponentTitles must keep the same
        // order.
        for (size_t i = 0; i < kPackageCount; ++i) {
            const PackagePlan& p = plan.packages[i];
            html += std::string("<tr><td>") + kComponentTitles[i] + "</td><td>" + HtmlEscape(p.path) +
                    "</td><td>" + HtmlEscape(p.version) + "</td><td>" + (p.found ? "yes" : "no") +
                    "</td><td>" + (p.update ? "yes" : "no") + "</td></tr>\n";
        }
        html += "</table>\n";
        if (!plan.problems.empty()) {
            html += "<ul>\n";
            for (const std::string& problem : plan.problems) {
                html += "<li>" + HtmlEscape(problem) + "</li>\n";
            }
            html += "</ul>\n";
        }
    }

    json frames = json::array();
    std::string finalSrc;
    for (const FrameKept& f : in.outcome->frames) {
        // Frames that were not written to a file have no image to embed. The slider therefore
        // counts only the embedded frames.
        if (f.file.empty()) {
            continue;
        }
        auto bytes = qxpkg::ReadWholeFile(f.file, error);
        if (!bytes) {
            return false;
        }
        // Overwritten on each pass, so after the loop it holds the last frame, which the page
        // shows even when scripts are off.
        finalSrc = "data:image/png;base64," + Base64(*bytes);
        // The bar stays -1 here, not null as in the run's JSON: the script tests f.bar >= 0, and
        // in JavaScript null >= 0 is true. Screen 0 gets an empty meaning, for which the script
        // leaves out the brackets.
        frames.push_back({{"time", f.time},
                          {"screen", f.screen},
                          {"meaning", f.screen != 0 ? std::string(ScreenMeaning(f.screen)) : ""},
                          {"bar", f.bar},
                          {"src", finalSrc}});
    }
    html += "<h2>The screens, frame by frame</h2>\n";
    html += "<img class=\"screen\" id=\"frame\" alt=\"the final screen\" src=\"" + finalSrc + "\">\n";
    // The slider runs from 0 to the last index and starts there: 3 frames give max and value 2.
    // Without the empty test, size() - 1 would wrap round to a huge number.
    html += "<p><input type=\"range\" id=\"timeline\" min=\"0\" max=\"" +
            std::to_string(frames.empty() ? 0 : frames.size() - 1) + "\" value=\"" +
            std::to_string(frames.empty() ? 0 : frames.size() - 1) +
            "\"> <span id=\"frame-info\"></span></p>\n";

    html += "<h2>What the run showed</h2>\n<table><tr><th>time</th><th>event</th></tr>\n";
    for (const json& e : run["events"]) {
        const std::string kind = e["kind"];
        std::string what;
        if (kind == "screen") {
            // The null test comes first because get<int>() throws on null, which is what RunJson
            // writes for a screen without a bar.
            what = "screen " + std::to_string(e["screen"].get<int>()) + ": " + AsText(e["meaning"]) +
                   (e["bar"].is_null() ? "" : " [bar " + std::to_string(e["bar"].get<int>()) + "]");
        } else if (kind == "bar") {
            what = "bar " + std::to_string(e["bar"].get<int>());
        } else if (kind == "updater-opened") {
            what = "updater \"" + AsText(e["caption"]) + "\" opened";
        } else {
            // Any kind not named above ends up here and must have a caption and a result.
            what = "updater \"" + AsText(e["caption"]) + "\" ended with " +
                   std::to_string(e["result"].get<int64_t>());
        }
        // The text is escaped once, as a whole, so the captions and quotes above are put in raw.
        html += "<tr><td>" + std::to_string(e["time"].get<uint64_t>()) + " ms</td><td>" + HtmlEscape(what) +
                "</td></tr>\n";
    }
    html += "</table>\n";

    html += "<h2>Updater "
            "windows</h2>\n<table><tr><th>caption</th><th>opened</th><th>closed</th><th>result</th></tr>\n";
    for (const json& u : run["updaters"]) {
        // closed and result are null for a window still open, so ended is asked first; otherwise
        // the cell would read "null ms".
        html += "<tr><td>" + HtmlEscape(AsText(u["caption"])) + "</td><td>" + AsText(u["opened"]) +
                " ms</td><td>" + (u["ended"] ? AsText(u["closed"]) + " ms" : "still open") + "</td><td>" +
                (u["ended"] ? AsText(u["result"]) : "-") + "</td></tr>\n";
    }
    html += "</table>\n";

    html += "<h2>Debug output</h2>\n<pre>" + HtmlEscape(in.debug) + "</pre>\n";
    // The script looks up the frames, the slider and the image as soon as it runs, so all of them
    // have to stand before it in the page.
    html += "<script type=\"application/json\" id=\"frames\">" + ScriptJson(frames) + "</script>\n";
    html += std::string("<script>") + kScript + "</script>\n</body>\n</html>\n";
    return true;
}

// Reads the frame files again, so it has to be called while the screens folder still exists, be it
// the user's or a scratch one.
bool WriteRunReport(const std::filesystem::path& file, const RunReportInput& in, std::string* error) {
    std::string html;
    if (!RunReportHtml(in, html, error)) {
        return false;
    }
    return qxpkg::WriteFileAtomically(
        file, std::span(reinterpret_cast<const uint8_t*>(html.data()), html.size()), error);
}

} // namespace qxsim
