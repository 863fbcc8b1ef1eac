// Keeps the textutil library non-empty while its parts are being written.
