// Keeps the machine library non-empty while its parts are being written.
