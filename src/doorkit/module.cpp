// Keeps the doorkit library non-empty while its parts are being written.
