// Last of the served window's parts: every part has put its handlers in place, so the page
// may now take its libraries and open its socket.
  // The libraries the page leaves out come from the same server once the page is up.
  fetch('/libraries.json', { credentials: 'same-origin' })
    .then(function (r) { return r.ok ? r.json() : null; })
    .then(function (sources) { if (sources) window.provideLibraries(sources); })
    .catch(function () {});
  connect();
