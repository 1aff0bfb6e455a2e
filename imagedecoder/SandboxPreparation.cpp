// Everything the decoders load on first use, loaded before the worker's system-call filter
// forbids opening any file: libheif's plugins and decoders, and Qt's image format plugins (each
// one a library opened from the plugin folder, found through Qt's library paths the first time a
// reader looks for a handler). Text tables need nothing: the worker runs in the C locale (an empty
// environment), where libexif's and the codecs' messages are never looked up in a catalogue.

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QtGlobal>

#include <libheif/heif.h>

#include "imagedecoder/ImageDecoder.h"
#include "imagedecoder/ImageDecoderLog.h"

namespace sorvanto::ImageDecoder {

void prepareForSandbox() {
    heif_init(nullptr);
    // Each format's plugin is made to load by asking a reader of that format about a few bytes it
    // cannot read; a reader of no named format then asks every plugin in turn.
    // The readers' complaints about a file that is not theirs (every file is offered to each
    // plugin in turn) are no news: they go to the debug trail, not to the application's error
    // output, for the probes below and for every picture the worker reads after them.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        logging::debug(logging::imagedecoder, "image reader: {}", message.toStdString());
    });
    QByteArray nothing(64, '\0');
    const auto formats = QImageReader::supportedImageFormats();
    for (const QByteArray& format : formats) {
        QBuffer buffer(&nothing);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        (void)reader.canRead();
    }
    QBuffer buffer(&nothing);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    (void)reader.canRead();
    logging::debug(logging::imagedecoder, "ready for the sandbox: {} picture formats", formats.size());
}

}  // namespace sorvanto::ImageDecoder
