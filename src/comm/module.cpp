// Keeps the comm library non-empty while its parts are being written.
