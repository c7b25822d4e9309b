// The bank as the patch designer edits it, on the host's main thread: the patches and
// globals in the form the bank file holds them, the file they came from, whether they
// differ from it, and the edits that can be taken back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/PatchBank.h"

class BankDocument {
public:
    static constexpr size_t UNDO_DEPTH = 200;

    // The General MIDI bank, with no file.
    BankDocument();

    // False, with `error` naming the file and the place, when it cannot be read; the
    // document stays as it was then.
    bool open(const std::string& path, std::string& error);
    // A bank saved in a session: `text` in the bank format, `path` the file it belongs to.
    bool openText(std::string_view text, const std::string& path, std::string& error);
    // The session's edited bank over the file opened: the file's text stays the one saving
    // keeps the layout of.
    bool restoreEdited(std::string_view text, std::string& error);

    const PatchBank& bank() const { return bank_; }
    const std::string& path() const { return path_; }
    // Edited since it was opened or saved.
    bool edited() const { return edited_; }
    // Saving will not keep the file's comments and order: the file had comments, and the
    // edits go beyond values of the tables the file has.
    bool losesLayout() const;

    // A program without a table of its own plays the neutral patch.
    const std::vector<uint8_t>& patch(int program) const;
    std::string programName(int program) const;
    int routeCount(int program) const;

    // False when the value is what the byte holds already. `index` counts from the patch's
    // start, so that the routes' bytes follow the header's.
    bool setPatchByte(int program, int index, uint8_t value);
    bool setGlobal(int index, uint8_t value);
    void addRoute(int program);
    void removeRoute(int program, int route);

    // Takes back the latest edit; changes of one byte in a row count as one edit.
    bool undo();
    bool canUndo() const { return !undo_.empty(); }

    // The bank in the file format, as the compiler reads it: the file's own text with the
    // changed values put in, where the edits are values of the tables it has; else the
    // bank written afresh, each patch stating what differs from the defaults.
    bool text(std::string& out, std::string& error) const;
    // Writes the bank to `path` (replacing the file only once complete) and makes it the
    // document's file.
    bool saveAs(const std::string& path, std::string& error);

private:
    struct Step {
        bool global;
        int program;
        int index;  // the byte changed; -1 for a change of the routes' count
        bool hadPatch;
        std::vector<uint8_t> before;
    };

    BankPatch& patchForEdit(int program, bool& created);
    bool keepLayout(std::string& out) const;
    const BankPatch* find(int program) const;
    void remember(Step step);

    PatchBank bank_;
    std::string path_;
    bool edited_ = false;
    bool hadComments_ = false;
    std::string fileText_;  // as read or written, empty for the built-in bank
    PatchBank fileBank_;    // what it holds
    std::vector<Step> undo_;
};
