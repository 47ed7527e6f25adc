// The rest of the served window's frame: the logo button and its menu, the splitter between the
// sidebar and the chat (its width and the sidebar's check kept by the engine in the settings
// file), the text size and theme the engine sends, a long turn's end, and the window's shortcuts
// that socket_client.js leaves to this part.
  var kSplitterWidth = 8;
  var kChatRoomWidth = 560;  // the chat keeps this much room when the window grows or shrinks
  var kChatMinWidth = 380;   // and never less than this while the splitter is dragged
  var kMaxPromptBytes = 1 << 20;

  var layout = { sidebar: true, sidebarWidth: kSideWidth };
  var windowStyle = element('style');
  document.head.appendChild(windowStyle);

  // The logo button opens the menu that also holds the sidebar's buttons once it is hidden.
  var logo = element('button', 'served-logo', 'K \u25BE');
  logo.type = 'button';
  logo.title = '메뉴';
  logo.setAttribute('aria-haspopup', 'menu');
  top.insertBefore(logo, name);

  var splitter = element('div', 'served-splitter');
  splitter.setAttribute('role', 'separator');
  splitter.setAttribute('aria-orientation', 'vertical');
  document.documentElement.appendChild(splitter);

  // The prompt file goes up as one bounded request; the engine starts a new chat with its text.
  var promptFile = element('input', 'served-prompt-file');
  promptFile.type = 'file';
  promptFile.accept = '.txt,.md';
  promptFile.hidden = true;
  document.documentElement.appendChild(promptFile);
  promptFile.onchange = function () {
    var file = promptFile.files && promptFile.files[0];
    promptFile.value = '';
    if (!file) return;
    // The engine's bound too: a refused body would only cut the connection mid-upload.
    if (file.size > kMaxPromptBytes) return showStatus('프롬프트 파일이 너무 큽니다.');
    fetch('/prompt?name=' + encodeURIComponent(file.name),
          { method: 'POST', body: file, credentials: 'same-origin' })
      .then(function (r) { return r.ok ? null : r.text(); })
      .then(function (problem) { if (problem) showStatus(problem); })
      .catch(function () { showStatus('프롬프트 파일을 열지 못했습니다.'); });
  };
  // An attachment past the server's bound would only have its upload cut off midway: it is
  // refused here with the reason, before anything is sent.
  var kMaxAttachmentBytes = 32 * 1024 * 1024;
  document.addEventListener('change', function (e) {
    var input = e.target;
    if (!input || input.id !== 'served-attach') return;
    var file = input.files && input.files[0];
    if (!file || file.size <= kMaxAttachmentBytes) return;
    e.stopPropagation();
    input.value = '';
    showStatus('첨부 파일이 너무 큽니다.');
  }, true);
  function MenuOpenPromptClick() {
    if (openDialogCount() > 0) return;
    promptFile.click();
  }

  // The panel's least width: its buttons whole, never "새 채". A button stretches with the
  // panel, so its text is what is measured.
  function panelMinimum() {
    var widest = 0;
    side.querySelectorAll('button').forEach(function (b) {
      if (b.parentElement !== side) return;
      var range = document.createRange();
      range.selectNodeContents(b);
      var css = getComputedStyle(b);
      var chrome = ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth']
        .reduce(function (sum, k) { return sum + (parseFloat(css[k]) || 0); }, 0);
      widest = Math.max(widest, Math.ceil(range.getBoundingClientRect().width + chrome));
    });
    return Math.max(120, widest + 20);
  }
  // The width shown: the one chosen, as far as the chat keeps its room.
  function shownWidth(wanted) {
    var least = panelMinimum();
    var room = Math.max(least, window.innerWidth - kSplitterWidth - kChatRoomWidth);
    return Math.max(least, Math.min(wanted, room));
  }
  function applyLayout() {
    var shown = layout.sidebar;
    document.documentElement.classList.toggle('served-no-side', !shown);
    var width = shown ? shownWidth(layout.sidebarWidth) : 0;
    var chat = shown ? width + kSplitterWidth : 0;
    windowStyle.textContent = [
      '#served-side{width:' + width + 'px}',
      '#served-splitter{left:' + width + 'px}',
      'html:not(.served-no-side) #served-bottom{left:' + chat + 'px}',
      'html:not(.served-no-side) body{margin-left:' + (chat + 8) + 'px !important}',
      // The logo and the name line up with the sidebar; without one they keep their own width.
      '#served-name{width:' + (shown ? Math.max(0, chat - logo.offsetWidth - 20) + 'px' : 'auto') + ';overflow:hidden;white-space:nowrap}'
    ].join('\n');
  }

  // Dragging the splitter: the chosen width is the engine's once the drag ends.
  var drag = null;
  splitter.addEventListener('pointerdown', function (e) {
    if (e.button !== 0 || openDialogCount() > 0) return;
    e.preventDefault();
    splitter.setPointerCapture(e.pointerId);
    drag = { offset: e.clientX - side.getBoundingClientRect().width };
    document.documentElement.classList.add('served-dragging');
  });
  splitter.addEventListener('pointermove', function (e) {
    if (!drag) return;
    var most = Math.max(panelMinimum(), window.innerWidth - kSplitterWidth - kChatMinWidth);
    layout.sidebarWidth = Math.round(Math.max(panelMinimum(), Math.min(e.clientX - drag.offset, most)));
    applyLayout();
  });
  function endDrag() {
    if (!drag) return;
    drag = null;
    document.documentElement.classList.remove('served-dragging');
    send('setSidebarWidth', { width: layout.sidebarWidth });
  }
  splitter.addEventListener('pointerup', endDrag);
  splitter.addEventListener('pointercancel', endDrag);
  window.addEventListener('resize', applyLayout);

  handlers.layout = function (m) {
    // A saved width too narrow for the panel's buttons would bring it back unusable.
    layout.sidebar = !!m.sidebar;
    if (!drag) layout.sidebarWidth = m.sidebarWidth;
    if (!drag && m.sidebarWidth < panelMinimum()) {
      layout.sidebarWidth = kSideWidth;
      send('setSidebarWidth', { width: kSideWidth });
    }
    applyLayout();
    if (typeof window.setFontSize === 'function') window.setFontSize(m.fontSize);
    if (typeof window.setTheme === 'function') window.setTheme(m.theme);
    // The input box reads as large as the chat's bubbles (or as the settings give it, in points).
    prompt.style.fontSize = m.inputPoints > 0 ? m.inputPoints + 'pt' : m.fontSize + 'px';
  };

  // The logo menu.
  var logoMenu = null;
  function closeLogoMenu() {
    if (!logoMenu) return false;
    logoMenu.remove();
    logoMenu = null;
    return true;
  }
  function openLogoMenu() {
    closeMenu();
    closeLogoMenu();
    logoMenu = element('div', 'served-logo-menu');
    logoMenu.className = 'served-menu';
    logoMenu.setAttribute('role', 'menu');
    function entry(text, command, run, keys) {
      var b = element('button');
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.setAttribute('data-command', command);
      b.appendChild(element('span', null, text));
      if (keys) {
        var hint = element('span', null, keys);
        hint.className = 'keys';
        b.appendChild(hint);
      }
      b.onclick = function () {
        closeLogoMenu();
        run();
      };
      logoMenu.appendChild(b);
      return b;
    }
    entry('새 채팅', 'sbNewChatClick', function () { send('sbNewChatClick'); });
    var check = entry('사이드바', 'MenuSidebarClick', function () {
      send('MenuSidebarClick', { shown: !layout.sidebar });
    });
    check.setAttribute('role', 'menuitemcheckbox');
    check.setAttribute('aria-checked', layout.sidebar ? 'true' : 'false');
    entry('프롬프트 파일 열기', 'MenuOpenPromptClick', MenuOpenPromptClick, 'Ctrl+O');
    entry('채팅 저장', 'MenuSaveChatClick', function () { send('MenuSaveChatClick'); }, 'Ctrl+S');
    // The settings too, the way to them while the sidebar hides.
    logoMenu.appendChild(element('hr'));
    entry('환경설정', 'sbSettingClick', function () { send('sbSettingClick'); });
    logoMenu.addEventListener('keydown', function (e) {
      var buttons = Array.prototype.slice.call(logoMenu.querySelectorAll('button'));
      var at = buttons.indexOf(document.activeElement);
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        buttons[(at + (e.key === 'ArrowDown' ? 1 : buttons.length - 1)) % buttons.length].focus();
      } else if (e.key === 'Escape' || e.key === 'Tab') {
        e.preventDefault();
        e.stopPropagation();
        closeLogoMenu();
        logo.focus();
      }
    });
    document.documentElement.appendChild(logoMenu);
    var box = logo.getBoundingClientRect();
    // At the button's lower right corner, as far as the window lets it.
    logoMenu.style.left = Math.max(0, Math.min(box.right, window.innerWidth - logoMenu.offsetWidth)) + 'px';
    logoMenu.style.top = box.bottom + 'px';
    logoMenu.querySelector('button').focus();
  }
  logo.onclick = function () { if (!closeLogoMenu()) openLogoMenu(); };
  document.addEventListener('mousedown', function (e) {
    if (logoMenu && !logoMenu.contains(e.target) && e.target !== logo) closeLogoMenu();
  }, true);

  // Addresses leave the page only for a tab of their own that cannot reach back into it; only
  // web addresses: an answer must not be able to open (and so run) anything else with a click.
  function openOutside(url) {
    var address;
    try { address = new URL(url); } catch (e) { return false; }
    if (address.protocol !== 'http:' && address.protocol !== 'https:') return false;
    window.open(address.href, '_blank', 'noopener,noreferrer');
    return true;
  }
  handlers.openUrl = function (m) { openOutside(m.url); };
  // A link in an answer never takes the window away from the chat.
  document.addEventListener('click', function (e) {
    var link = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!link || !document.body.contains(link) || e.defaultPrevented) return;
    var href = link.getAttribute('href') || '';
    if (href.charAt(0) === '#') return;
    e.preventDefault();
    openOutside(link.href);
  });

  // A long agent turn that ends while the window is in the background: its title says so until
  // the user comes back (the desktop shell also raises the window).
  var kTitle = document.title;
  handlers.longTurnEnded = function () {
    if (!document.hidden && document.hasFocus()) return;
    document.title = '답변이 도착했습니다 - ' + kTitle;
  };
  function comeBack() { if (!document.hidden && document.hasFocus()) document.title = kTitle; }
  window.addEventListener('focus', comeBack);
  document.addEventListener('visibilitychange', comeBack);

  // Shortcuts: Ctrl+O, the text size (Ctrl+plus, Ctrl+minus, Ctrl+0, Ctrl+wheel), Escape for
  // the logo menu. Ahead of socket_client.js's own (Ctrl+S, Ctrl+Delete, Escape), which look at
  // defaultPrevented.
  function textBox(t) {
    return t instanceof Element && (t.tagName === 'TEXTAREA' || (t.tagName === 'INPUT' && t.type !== 'file') || t.isContentEditable);
  }
  window.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && closeLogoMenu()) {
      e.preventDefault();
      logo.focus();
      return;
    }
    if (openDialogCount() > 0 || !e.ctrlKey || e.altKey || e.metaKey) return;
    var step = null;
    if (e.key === '+' || e.key === '=' || e.code === 'NumpadAdd') step = 1;
    else if (e.key === '-' || e.code === 'NumpadSubtract') step = -1;
    else if (e.key === '0' || e.code === 'Numpad0') step = 0;
    if (step !== null) {
      e.preventDefault();  // the browser's own zoom would scale the whole window
      send('stepFontSize', { step: step });
    } else if (e.key === 'o' || e.key === 'O') {
      e.preventDefault();
      MenuOpenPromptClick();
    } else if (e.key === 'Delete' && textBox(e.target)) {
      // In a text box Ctrl+Delete deletes the next word, as in every text box; the clear
      // command's shortcut works everywhere else.
      e.stopImmediatePropagation();
    }
  }, true);
  var wheel = 0;
  window.addEventListener('wheel', function (e) {
    if (!e.ctrlKey || openDialogCount() > 0) return;
    e.preventDefault();
    // A wheel's notch is one step; a touchpad's small deltas add up to one.
    wheel += e.deltaMode === 1 ? e.deltaY * 33 : e.deltaY;
    while (Math.abs(wheel) >= 100) {
      send('stepFontSize', { step: wheel < 0 ? 1 : -1 });
      wheel -= wheel < 0 ? -100 : 100;
    }
  }, { passive: false });

  var frameStyle = element('style');
  frameStyle.textContent = [
    '#served-logo{flex:none;height:34px;min-width:44px;border:0;background:none;color:inherit;font:bold 15px Arial,sans-serif;cursor:pointer;border-radius:6px}',
    '#served-logo:hover,#served-logo:focus-visible{background:rgba(0,0,0,.08)}',
    '#served-splitter{position:fixed;top:40px;bottom:0;width:' + kSplitterWidth + 'px;cursor:col-resize;z-index:11;touch-action:none}',
    '#served-splitter:hover,html.served-dragging #served-splitter{background:rgba(0,0,0,.08)}',
    'html.served-no-side #served-splitter{display:none}',
    'html.served-dragging,html.served-dragging *{cursor:col-resize !important;user-select:none !important}',
    '.served-menu button .keys{float:right;margin-left:24px;color:#888}',
    '.served-menu button[role=menuitemcheckbox]::before{content:"\\2713";display:inline-block;width:1.2em;visibility:hidden}',
    '.served-menu button[role=menuitemcheckbox][aria-checked=true]::before{visibility:visible}',
    'html.theme-dark #served-logo:hover,html.theme-dark #served-splitter:hover{background:rgba(255,255,255,.1)}'
  ].join('\n');
  document.head.insertBefore(frameStyle, windowStyle);
  applyLayout();
