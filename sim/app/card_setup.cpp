// The card socket of the front end: --card, --card-size, --card-type, --no-card.
// Ctrl-A c takes the card out and puts it back.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "board/mini_dk.h"
#include "devices/sdcard.h"
#include "frontend.h"

namespace sim {

bool attach_card(Board& board, const Options& options, Frontend& frontend, std::string& error) {
    if (options.no_card || options.card.empty()) {
        frontend.toggle_card = [&board] {
            std::fprintf(stderr, "\r\n%s: no card image given (--card IMG)\r\n", board.program);
        };
        return true;
    }
    const std::string& path = options.card;
    CardKind kind = CardKind::sdhc;
    if (!parse_card_kind(options.card_type, kind)) {
        error = "--card-type: unknown card type '" + options.card_type + "'";
        return false;
    }
    // Everything is checked before the image is created, so a refused start leaves nothing behind.
    struct stat st{};
    bool created = false;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = "--card: cannot reach " + path + ": " + std::strerror(errno);
            return false;
        }
        if (!options.card_size) {
            error = "--card: " + path + " does not exist (--card-size SIZE creates it)";
            return false;
        }
        CardGeometry geo;
        if (!card_geometry(kind, *options.card_size, geo, error)) {
            error = "--card-size: " + error;
            return false;
        }
        if (!ImageFile::create(path, *options.card_size, error)) return false;
        created = true;
    }
    std::unique_ptr<ImageFile> image = ImageFile::open(path, error);
    std::unique_ptr<SdCard> card;
    if (!image) error = "--card: " + error;
    // The board reads no write-protect switch: a card that silently drops writes would mislead.
    else if (!image->writable()) error = "--card: the card image " + path + " cannot be opened for writing";
    else {
        const uint64_t image_sectors = image->blocks();
        CardConfig config;
        config.kind = kind;
        if (options.card_timing == "typical") config.timing = CardTiming::typical();
        card = SdCard::make(board, std::make_unique<FaultyBlocks>(std::move(image)), config, error);
        if (!card) error = "--card: the image " + path + " of " + error;
        else if (card->geometry().sectors < image_sectors)
            board.warn("card image " + path + ": the card's CSD describes " + std::to_string(card->geometry().sectors) +
                       " of its " + std::to_string(image_sectors) + " sectors; the rest is out of reach");
    }
    if (!card) {
        if (created) std::remove(path.c_str());
        return false;
    }

    SdCard* c = &mini_dk::attach_card(board, std::move(card));
    frontend.toggle_card = [c, &board] {
        c->set_inserted(!c->inserted());
        std::fprintf(stderr, "\r\n%s: card %s\r\n", board.program, c->inserted() ? "inserted" : "removed");
    };
    frontend.at_exit.push_back([c](std::string& err) { return c->storage().sync(err); });
    return true;
}

}  // namespace sim
