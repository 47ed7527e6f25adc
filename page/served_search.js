// The search box above the chat list: as the user types, the engine lists the saved chats that
// hold every word (in the title or the messages) with a few words around the match; choosing
// one opens it. While a query is typed the hits stand in for the chat list.
  var kSearchPause = 150;  // typing fast searches once, when the user pauses
  var kSearchingAfter = 150;  // a search still running then says so

  // What a snippet says without its Markdown: no emphasis marks, heading or list marks, code
  // fences or table rules, and a link's text without its address; on one line.
  var kSnippetRules = [
    [/(```|~~~)[^\s`~]*/g, ' '],
    [/(^|\n)[ \t]*\|?[ \t]*:?-{3,}:?[ \t|:-]*(?=\n|$)/g, '$1'],
    [/(^|\n)[ \t]*(#{1,6}|>+)[ \t]+/g, '$1'],
    [/(^|\n)[ \t]*([-*+]|\d{1,3}[.)])[ \t]+/g, '$1'],
    [/!?\[([^\]\n]*)\]\([^)\s]*\)?/g, '$1'],
    [/<(https?:\/\/[^>\s]*)>/g, '$1'],
    [/(\*\*\*?|__|~~)(?=\S)(.+?)(?<=\S)\1/g, '$2'],
    [/\*\*+|~~/g, ''],
    [/(?<![\p{L}\p{N}_*])\*(?=\S)([^*\n]+?)(?<=\S)\*(?![\p{L}\p{N}_*])/gu, '$1'],
    [/(?<![\p{L}\p{N}_])_(?=\S)([^_\n]+?)(?<=\S)_(?![\p{L}\p{N}_])/gu, '$1'],
    [/`+/g, ''],
    [/[ \t]*\|[ \t]*/g, ' '],
    [/\s+/g, ' ']
  ];
  function plainSnippet(markdown) {
    // A snippet is a few words around a match; anything longer is cut before the rules run.
    var text = String(markdown).slice(0, 2000);
    kSnippetRules.forEach(function (rule) { text = text.replace(rule[0], rule[1]); });
    return text.trim();
  }
  window.servedPlainSnippet = plainSnippet;

  var searchBox = element('div', 'served-search');
  var searchInput = element('input', 'served-search-box');
  searchInput.type = 'search';
  searchInput.placeholder = '채팅 검색';
  searchInput.setAttribute('aria-label', '채팅 검색');
  searchInput.autocomplete = 'off';
  var searchClear = element('button', 'served-search-clear', '\u00D7');
  searchClear.type = 'button';
  searchClear.title = '검색어 지우기';
  searchClear.tabIndex = -1;
  searchClear.hidden = true;
  searchBox.appendChild(searchInput);
  searchBox.appendChild(searchClear);
  var searchHits = element('ul', 'served-search-hits');
  searchHits.setAttribute('role', 'listbox');
  searchHits.hidden = true;
  side.insertBefore(searchBox, historyList);
  side.insertBefore(searchHits, historyList);

  var searchStyle = element('style');
  searchStyle.textContent = [
    '#served-search{position:relative;flex:none}',
    '#served-search-box{width:100%;box-sizing:border-box;height:28px;padding:2px 26px 2px 8px;font-size:13px;border:1px solid #CCCCCC;border-radius:6px;background:#fff;color:inherit}',
    '#served-search-box::-webkit-search-cancel-button{display:none}',
    '#served-search-clear{position:absolute;right:2px;top:2px;width:24px;height:24px;border:0;background:none;color:#8E8E93;font-size:16px;line-height:1;cursor:pointer;padding:0}',
    '#served-search-hits{list-style:none;margin:0;padding:0;overflow-y:auto;flex:1;outline:none}',
    '#served-search-hits li{padding:3px 4px;border-radius:4px;cursor:default}',
    '#served-search-hits li.hit:hover,#served-search-hits li.hit:focus{background:rgba(0,0,0,.06);outline:none}',
    '#served-search-hits .hit-title,#served-search-hits .hit-snippet{overflow:hidden;white-space:nowrap;text-overflow:ellipsis}',
    // Dark enough to read on the row's hover and focus shade too (about 5:1 and more).
    '#served-search-hits .hit-snippet{color:#5A5A5F;font-size:11px}',
    '#served-search-hits li.line{color:#8E8E93;font-size:13px}',
    'html.served-searching #served-history{display:none}',
    'html.theme-dark #served-search-box{background:#1C1C1E;border-color:#48484A}',
    'html.theme-dark #served-search-hits li.hit:hover,html.theme-dark #served-search-hits li.hit:focus{background:rgba(255,255,255,.08)}',
    'html.theme-dark #served-search-hits .hit-snippet{color:#C7C7CC}'
  ].join('\n');
  document.head.appendChild(searchStyle);

  var searchNumber = 0;  // the latest search's; hits of any other are not this query's
  var searchRunning = false;
  var searchListCurrent = false;  // the list is the latest search's, not the previous query's
  var searchHitCount = 0;
  var searchTimer = null, searchingTimer = null;
  var searchingLine = null;

  function setSearchActive(active) {
    searchHits.hidden = !active;
    document.documentElement.classList.toggle('served-searching', active);
  }
  function line(text) {
    var li = element('li', null, text);
    li.className = 'line';
    searchHits.appendChild(li);
    return li;
  }
  // The list made this search's own, the previous query's hits gone (once per search).
  function takeList() {
    if (searchListCurrent) return;
    searchHits.textContent = '';
    searchingLine = null;
    searchListCurrent = true;
  }
  function openHit(hit) {
    // The title the sidebar shows (a renamed chat's), so the two never disagree.
    var listed = historyItems.filter(function (i) { return i.file === hit.file; })[0];
    send('ListBoxHistoryChange', { file: hit.file, title: listed ? listed.title : hit.title });
  }
  function runSearch() {
    clearTimeout(searchTimer);
    clearTimeout(searchingTimer);
    var query = searchInput.value;
    searchNumber += 1;
    searchRunning = false;
    if (!query.trim()) {
      searchHits.textContent = '';
      searchingLine = null;
      setSearchActive(false);
      return;
    }
    searchRunning = true;
    searchListCurrent = false;
    searchHitCount = 0;
    // The list keeps the previous hits until this search's first ones (or its end) replace
    // them, so a quick search does not make it flicker.
    send('searchChats', { query: query, search: searchNumber });
    searchingTimer = setTimeout(function () {
      if (!searchRunning) return;
      takeList();
      if (!searchingLine) searchingLine = line('검색 중…');
      setSearchActive(true);
    }, kSearchingAfter);
  }
  function clearSearch() {
    if (!searchInput.value && searchHits.hidden) return;
    searchInput.value = '';
    searchClear.hidden = true;
    runSearch();
  }
  window.servedClearSearch = clearSearch;

  handlers.searchHits = function (m) {
    if (m.search !== searchNumber || !searchRunning) return;
    takeList();
    // Hits found later go below; the "검색 중…" line stays last.
    (m.hits || []).forEach(function (hit) {
      var li = element('li');
      li.className = 'hit';
      li.setAttribute('role', 'option');
      li.tabIndex = 0;
      li.setAttribute('data-file', hit.file);
      var snippet = plainSnippet(hit.snippet || '');
      li.title = snippet;
      var t = element('div', null, hit.title);
      t.className = 'hit-title';
      var s = element('div', null, snippet);
      s.className = 'hit-snippet';
      li.appendChild(t);
      li.appendChild(s);
      li.onclick = function () { openHit(hit); };
      li.onkeydown = function (e) {
        if (e.key === 'Enter') {
          e.preventDefault();
          openHit(hit);
        } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          var next = e.key === 'ArrowDown' ? li.nextElementSibling : li.previousElementSibling;
          if (next && next.classList.contains('hit')) next.focus();
          else if (e.key === 'ArrowUp') searchInput.focus();
        }
      };
      searchHits.insertBefore(li, searchingLine);
    });
    searchHitCount += (m.hits || []).length;
    setSearchActive(true);
  };
  handlers.searchDone = function (m) {
    if (m.search !== searchNumber || !searchRunning) return;
    searchRunning = false;
    clearTimeout(searchingTimer);
    takeList();
    if (searchingLine) searchingLine.remove();
    searchingLine = null;
    if (searchHitCount === 0) line('찾는 채팅이 없습니다.');
    if (m.note) line(m.note);
    setSearchActive(true);
  };
  // No item is selected when a new chat starts: an old search would stand in for the list.
  var historySelectBefore = handlers.historySelect;
  handlers.historySelect = function (m) {
    historySelectBefore(m);
    if (!m.file) clearSearch();
  };

  searchInput.addEventListener('input', function () {
    searchClear.hidden = !searchInput.value;
    clearTimeout(searchTimer);
    searchTimer = setTimeout(runSearch, kSearchPause);
  });
  searchInput.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && searchInput.value) {
      // The window's Escape stops the answer; while there is a search to clear, the box keeps it.
      e.preventDefault();
      e.stopPropagation();
      clearSearch();
    } else if (e.key === 'ArrowDown') {
      var first = searchHits.querySelector('li.hit');
      if (first && !searchHits.hidden) {
        e.preventDefault();
        first.focus();
      }
    } else if (e.key === 'Enter') {
      e.preventDefault();
      clearTimeout(searchTimer);
      runSearch();
    }
  });
  searchClear.onclick = function () {
    clearSearch();
    searchInput.focus();
  };
