// The start routine of this test page has nothing to wait for.
window.NORVIStartup = Promise.resolve();
