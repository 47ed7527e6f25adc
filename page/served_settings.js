// The served window's settings dialog "환경설정" and its text editor "텍스트 편집". The engine
// reads the settings file when the dialog opens and sends its values in the dialog request; OK
// answers with every value and the engine writes them, Cancel, Escape and the close box with
// nothing. The settings button sits at the foot of the sidebar.
  var settingsStyle = element('style');
  settingsStyle.textContent = [
    '#served-setting{height:35px;font-size:14px;flex:none}',
    '.served-modal{top:2vh;max-height:96vh;overflow:auto;padding:0 0 12px}',
    // A box over another dims the one under it, as the shade dims the window.
    '.served-stacked{box-shadow:0 0 0 100vmax rgba(0,0,0,.3),0 4px 16px rgba(0,0,0,.3)}',
    '.served-modal-head{display:flex;align-items:center;padding:8px 12px;border-bottom:1px solid #ddd;font-weight:bold;font-size:14px}',
    '.served-modal-head span{flex:1}',
    '.served-modal-head button{border:0;background:none;color:inherit;font-size:18px;line-height:1;padding:0 4px;cursor:pointer}',
    '.served-modal-body{padding:10px 12px 0}',
    '.served-modal .row{padding:0 12px}',
    '.served-settings{width:min(825px,96vw)}',
    '.served-settings .groups{display:grid;grid-template-columns:1fr 1fr;gap:8px}',
    '.served-settings fieldset{margin:0;border:1px solid #ccc;border-radius:4px;padding:2px 8px 6px;min-width:0}',
    '.served-settings fieldset.wide{grid-column:1 / span 2}',
    '.served-settings legend{padding:0 4px;font-size:13px}',
    '.served-settings .field{display:grid;grid-template-columns:64px 1fr;align-items:start;column-gap:6px;margin-top:4px}',
    '.served-settings .field label{padding-top:3px;font-size:13px}',
    '.served-settings .tools{display:grid;grid-template-columns:1fr 1fr;column-gap:8px}',
    '.served-settings .box{display:flex;min-width:0}',
    '.served-settings .box input{flex:1;min-width:0}',
    '.served-settings .eye{width:26px;flex:none;padding:0;border:1px solid #bbb;background:none;color:inherit;cursor:pointer}',
    '.served-hint{color:#8E8E93;font-size:11px;margin-top:2px;white-space:pre-line}',
    '.served-settings input[type=text],.served-settings input[type=password],.served-settings select,.served-settings textarea,.served-settings input[type=number]{font-size:13px;box-sizing:border-box}',
    // The hint's column is as wide as its longest line, so each line stays whole; the table
    // gives way instead.
    '.served-settings .prices{display:grid;grid-template-columns:minmax(160px,1fr) max-content auto;gap:8px;align-items:start}',
    '.served-settings .prices textarea{width:100%;min-width:0;height:62px;resize:vertical}',
    '.served-settings .prices .served-hint{overflow-wrap:anywhere}',
    '.served-modal textarea::placeholder,.served-modal input::placeholder{color:#8E8E93;font-style:italic;opacity:1}',
    '.served-settings .line{display:flex;flex-wrap:wrap;gap:16px;align-items:center;margin-top:10px;font-size:13px}',
    '.served-settings .line input[type=number]{width:60px}',
    '.served-settings .line .row{margin:0 0 0 auto;padding:0}',
    '.served-settings .line select{min-width:120px}',
    '.served-settings label{font-size:13px}',
    '.served-settings #spnWonPerDollar{width:90px}',
    '.served-settings .mcp{margin-top:6px}',
    '.served-editor{width:min(535px,94vw)}',
    '.served-editor textarea{width:100%;height:230px;box-sizing:border-box;resize:vertical;font-size:14px}',
    '.served-editor input{width:100%;box-sizing:border-box;font-size:14px}',
    '.served-editor .note{color:#B3261E;margin-top:6px;white-space:pre-wrap}',
    '.served-editor .note:empty{display:none}',
    'html.theme-dark .served-modal-head{border-color:#3A3A3C}',
    'html.theme-dark .served-settings fieldset{border-color:#48484A}',
    'html.theme-dark .served-modal input,html.theme-dark .served-modal select,html.theme-dark .served-modal textarea,html.theme-dark .served-dialog button,html.theme-dark .served-dialog textarea,html.theme-dark .served-dialog input,html.theme-dark #served-setting{background:#2C2C2E;color:#F2F2F7;border:1px solid #48484A}',
    'html.theme-dark .served-hint{color:#AEAEB2}',
    'html.theme-dark .served-editor .note{color:#FF8A80}'
  ].join('\n');
  document.head.appendChild(settingsStyle);

  // "환경설정" at the foot of the sidebar.
  var settingButton = element('button', 'served-setting', '⚙ 환경설정');
  settingButton.type = 'button';
  settingButton.setAttribute('data-name', 'sbSetting');
  settingButton.onclick = function () { send('sbSettingClick'); };
  side.appendChild(settingButton);

  // A box over the page that takes the keys while it is open: Escape and the close box cancel,
  // Tab stays inside. AKey is its place among the open dialogs (the engine's id, or a name of
  // the page's own for the boxes only this window shows).
  function openModalBox(aKey, aHeading, aClass, aCancel) {
    closeMenu();
    var box = element('div');
    box.className = 'served-dialog served-modal ' + aClass + (openDialogCount() > 0 ? ' served-stacked' : '');
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    box.setAttribute('aria-label', aHeading);
    box.setAttribute('data-dialog', String(aKey));
    var head = element('div');
    head.className = 'served-modal-head';
    head.appendChild(element('span', null, aHeading));
    var close = element('button', null, '×');
    close.type = 'button';
    close.title = '닫기';
    close.tabIndex = -1;
    close.setAttribute('data-name', 'close');
    close.onclick = aCancel;
    head.appendChild(close);
    box.appendChild(head);
    var body = element('div');
    body.className = 'served-modal-body';
    box.appendChild(body);
    box.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        aCancel();
      } else if (e.key === 'Tab') {
        var stops = Array.prototype.slice.call(box.querySelectorAll('button,input,textarea,select'))
          .filter(function (s) { return !s.disabled && s.tabIndex >= 0 && s.offsetParent !== null; });
        if (!stops.length) return;
        var at = stops.indexOf(document.activeElement);
        e.preventDefault();
        stops[(at + (e.shiftKey ? stops.length - 1 : 1) + stops.length) % stops.length].focus();
      }
    });
    document.documentElement.appendChild(box);
    dialogs[aKey] = { box: box, focusBefore: document.activeElement };
    shade.hidden = false;
    return { box: box, body: body };
  }

  function modalButtons(aBox) {
    var row = element('div');
    row.className = 'row';
    aBox.appendChild(row);
    return function (aLabel, aName, aClick) {
      var b = element('button', null, aLabel);
      b.type = 'button';
      b.setAttribute('data-name', aName);
      b.onclick = aClick;
      row.appendChild(b);
      return b;
    };
  }

  function labelled(aFor, aText, aTitle) {
    var l = element('label', null, aText);
    l.htmlFor = aFor;
    if (aTitle) l.title = aTitle;
    return l;
  }

  function hintLine(aText) {
    var h = element('div', null, aText);
    h.className = 'served-hint';
    return h;
  }

  // A key shows as dots; the eye shows it only while it is held down, so that no key is left
  // readable on the screen.
  function keyBox(aId, aValue) {
    var wrap = element('div');
    wrap.className = 'box';
    var input = element('input', aId);
    input.type = 'password';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.value = aValue;
    var eye = element('button', aId + 'Show', '👁');
    eye.type = 'button';
    eye.className = 'eye';
    eye.tabIndex = -1;
    eye.title = '누르고 있는 동안 키 보기';
    function show(on) { input.type = on ? 'text' : 'password'; }
    eye.addEventListener('pointerdown', function (e) { e.preventDefault(); show(true); });
    ['pointerup', 'pointerleave', 'pointercancel'].forEach(function (n) {
      eye.addEventListener(n, function () { show(false); });
    });
    wrap.appendChild(input);
    wrap.appendChild(eye);
    return { wrap: wrap, input: input };
  }

  var kModelLists = {
    cbxGeminiModel: ['gemini-3.5-flash', 'gemini-3.1-flash-lite', 'gemini-3-flash-preview',
      'gemini-3.1-pro-preview'],
    cbxChatGPTModel: ['gpt-5.4-nano', 'gpt-5.4-mini', 'gpt-5.4', 'gpt-5.5'],
    cbxClaudeModel: ['claude-opus-4-7', 'claude-sonnet-4-6', 'claude-haiku-4-5-20251001'],
    cbxDeepseekModel: ['deepseek-chat', 'deepseek-reasoner'],
    cbxOllamaModel: ['gpt-oss:20b', 'deepseek-r1:1.5b', 'deepseek-r1:7b', 'deepseek-r1:8b',
      'gemma4:31b', 'gemma4:26b', 'gemma4:e4b', 'gemma4:e2b', 'qwen3.6:27b', 'qwen3.6:35b',
      'qwen3.6:27b-coding-nvfp4']
  };
  // Each provider's box: its key (Ollama: its address), the settings key it is kept under, where
  // to get it, and its model list.
  var kProviderBoxes = [
    ['Gemini', 'API Key', 'edGeminiKey', 'GeminiKey', 'Google AI Studio(aistudio.google.com)에서 발급',
      'cbxGeminiModel', 'GeminiModel'],
    ['ChatGPT', 'API Key', 'edChatGPTKey', 'OpenAIKey', 'platform.openai.com의 API keys에서 발급',
      'cbxChatGPTModel', 'OpenAIModel'],
    ['Claude', 'API Key', 'edClaudeKey', 'ClaudeKey', 'console.anthropic.com의 API Keys에서 발급',
      'cbxClaudeModel', 'ClaudeModel'],
    ['DeepSeek', 'API Key', 'edDeepseekKey', 'DeepseekKey', 'platform.deepseek.com의 API keys에서 발급',
      'cbxDeepseekModel', 'DeepseekModel'],
    ['Ollama', 'URL', 'edOllamaURL', 'OllamaURL', 'Ollama의 채팅 주소, 예: http://localhost:11434/api/chat',
      'cbxOllamaModel', 'OllamaModel']
  ];

  // The usual models to pick from; a name typed in (a newer model, one pulled into Ollama) is
  // kept as typed.
  function modelBox(aId, aValue) {
    var input = element('input', aId);
    input.type = 'text';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.title = '목록에서 고르거나 모델 이름을 직접 입력하세요';
    var list = element('datalist', aId + '-list');
    kModelLists[aId].forEach(function (name) { list.appendChild(new Option(name, name)); });
    input.setAttribute('list', list.id);
    input.value = aValue;
    var wrap = element('div');
    wrap.className = 'box';
    wrap.appendChild(input);
    wrap.appendChild(list);
    return { wrap: wrap, input: input };
  }

  var openSettingsId = null;

  function showSettings(m) {
    var v = m.values || {};
    var inputs = {};  // settings key -> control
    var answered = false;
    function answer(fields) {
      if (answered) return;
      answered = true;
      fields.dialog = m.dialog;
      if (!send('dialogAnswer', fields)) answered = false;
    }
    function cancel() { answer({ ok: false }); }
    var modal = openModalBox(m.dialog, '환경설정', 'served-settings', cancel);
    modal.box.setAttribute('data-kind', m.kind);
    openSettingsId = m.dialog;
    var groups = element('div');
    groups.className = 'groups';
    modal.body.appendChild(groups);

    function field(aParent, aLabel, aControl, aHint, aLabelTitle) {
      var row = element('div');
      row.className = 'field';
      row.appendChild(labelled(aControl.input.id, aLabel, aLabelTitle));
      var cell = element('div');
      cell.appendChild(aControl.wrap);
      if (aHint) cell.appendChild(hintLine(aHint));
      row.appendChild(cell);
      aParent.appendChild(row);
    }

    kProviderBoxes.forEach(function (p) {
      var set = element('fieldset');
      set.appendChild(element('legend', null, p[0]));
      var key = p[3] === 'OllamaURL' ? null : keyBox(p[2], v[p[3]] || '');
      if (!key) {
        var url = element('input', p[2]);
        url.type = 'text';
        url.spellcheck = false;
        url.value = v[p[3]] || '';
        var wrap = element('div');
        wrap.className = 'box';
        wrap.appendChild(url);
        key = { wrap: wrap, input: url };
      }
      inputs[p[3]] = key.input;
      field(set, p[1], key, p[4]);
      var model = modelBox(p[5], v[p[6]] || '');
      inputs[p[6]] = model.input;
      field(set, '모델', model);
      groups.appendChild(set);
    });

    var tools = element('fieldset');
    tools.className = 'wide';
    tools.appendChild(element('legend', null, '도구 관련 키'));
    var columns = element('div');
    columns.className = 'tools';
    var left = element('div'), right = element('div');
    columns.appendChild(left);
    columns.appendChild(right);
    tools.appendChild(columns);
    var web = keyBox('edWebSearchKey', v.WebSearchKey || '');
    web.input.title = '웹 검색 도구 Tavily의 API 키: Gemini가 아닌 경우 웹 검색을 위해 필요한 도구';
    field(left, 'Tavily', web, 'tavily.com에서 발급 (Gemini는 자체 검색을 씀)', '웹 검색 도구 Tavily의 API 키');
    var krx = keyBox('edKRXKey', v.KRXKey || '');
    krx.input.title = '한국거래소(KRX) Open API를 이용한 정보 조회';
    field(left, 'KRX', krx, 'KRX 정보데이터시스템 OPEN API에서 신청');
    var dart = keyBox('edDartKey', v.DARTKey || '');
    dart.input.title = '금융감독원 전자공시시스템(DART) 공시정보 또는 분기/반기 사업보고서 검색 도구';
    field(right, 'DART', dart, 'opendart.fss.or.kr 인증키 신청에서 발급',
      '금융감독원 전자공시시스템(DART)를 이용한 공시/재무정보 조회');
    inputs.WebSearchKey = web.input;
    inputs.KRXKey = krx.input;
    inputs.DARTKey = dart.input;
    var daishinRow = element('div');
    daishinRow.className = 'line';
    var daishin = checkBox('chkDaishin', '대신증권 API 사용', !!v.UseDaishin);
    if (!m.daishin) {
      // The broker's CYBOS Plus runs only on Windows; the stored choice stays as it was.
      daishin.input.disabled = true;
      daishin.wrap.title = '대신증권 CYBOS Plus는 Windows에서만 실행되므로 이 컴퓨터에서는 사용할 수 없습니다.';
    }
    inputs.UseDaishin = daishin.input;
    daishinRow.appendChild(daishin.wrap);
    // Tools of other programs, over the Model Context Protocol, in a dialog of their own.
    var mcpButton = element('button', 'btnMcpServers', 'MCP 서버…');
    mcpButton.type = 'button';
    mcpButton.className = 'mcp';
    mcpButton.title = '다른 프로그램의 도구(MCP 서버)를 에이전트 모드에 연결합니다';
    mcpButton.onclick = function () { openMcpServers(); };
    daishinRow.appendChild(mcpButton);
    right.appendChild(daishinRow);
    groups.appendChild(tools);

    // What tokens cost, for the estimate under each answer; empty: tokens only.
    var prices = element('fieldset');
    prices.className = 'wide';
    prices.appendChild(element('legend', null, '토큰 가격 (예상 비용 표시)'));
    var priceRow = element('div');
    priceRow.className = 'prices';
    var table = element('textarea', 'edPrices');
    table.setAttribute('aria-label', '토큰 가격표');
    table.placeholder = '예) ChatGPT gpt-5-nano 0.05 0.4\n예) Claude * 3 15';
    table.spellcheck = false;
    table.value = v.PriceTable || '';
    inputs.PriceTable = table;
    priceRow.appendChild(table);
    priceRow.appendChild(hintLine('한 줄에 하나씩: 제공자 모델 입력가격 출력가격\n가격은 백만 토큰당 달러, 모델 * 는 그 제공자의 모든 모델\n제공자: Gemini, ChatGPT, Claude, DeepSeek, Ollama'));
    var rate = element('label');
    rate.appendChild(document.createTextNode('1달러 = '));
    var won = element('input', 'spnWonPerDollar');
    won.type = 'number';
    won.min = '0';
    won.max = '100000';
    won.step = '0.1';
    won.setAttribute('aria-label', '원/달러 환율');
    won.value = String(typeof v.WonPerDollar === 'number' ? v.WonPerDollar : 0);
    rate.appendChild(won);
    rate.appendChild(document.createTextNode('원'));
    var noWon = hintLine('원화 환산 안 함');
    function followRate() { noWon.hidden = !(Number(won.value) === 0); }
    won.addEventListener('input', followRate);
    followRate();
    var rateCell = element('div');
    rateCell.appendChild(rate);
    rateCell.appendChild(noWon);
    priceRow.appendChild(rateCell);
    inputs.WonPerDollar = won;
    prices.appendChild(priceRow);
    groups.appendChild(prices);

    var line = element('div');
    line.className = 'line';
    // Off by default: requests and replies are then exactly as they always were.
    var stream = checkBox('chkStream', '답변을 실시간으로 표시', !!v.Stream);
    // On by default: the figures of agent answers show whether the tool results back them.
    var marks = checkBox('chkFigureMarks', '수치 확인 표시', v.FigureMarks !== false);
    inputs.Stream = stream.input;
    inputs.FigureMarks = marks.input;
    line.appendChild(stream.wrap);
    line.appendChild(marks.wrap);
    // How the chat looks: the theme (the system's, or always light or dark) and the text size.
    var theme = element('select', 'cbxTheme');
    theme.setAttribute('aria-label', '화면 테마');
    [['시스템 테마', 'system'], ['밝은 테마', 'light'], ['어두운 테마', 'dark']].forEach(function (t) {
      theme.appendChild(new Option(t[0], t[1]));
    });
    theme.value = v.Theme || 'system';
    if (theme.selectedIndex < 0) theme.selectedIndex = 0;
    inputs.Theme = theme;
    line.appendChild(theme);
    var size = element('label');
    size.title = '채팅 글자 크기 (Ctrl + 더하기/빼기, Ctrl + 0)';
    size.appendChild(document.createTextNode('글자 '));
    var px = element('input', 'spnFontSize');
    px.type = 'number';
    px.min = '10';
    px.max = '32';
    px.step = '1';
    px.setAttribute('aria-label', '채팅 글자 크기');
    px.value = String(typeof v.ChatFontSize === 'number' ? v.ChatFontSize : 15);
    size.appendChild(px);
    size.appendChild(document.createTextNode(' px'));
    inputs.ChatFontSize = px;
    line.appendChild(size);
    modal.body.appendChild(line);

    function number(aInput, aMin, aMax, aWhole, aFallback) {
      var n = Number(aInput.value);
      if (aInput.value === '' || !isFinite(n)) n = aFallback;
      n = Math.min(aMax, Math.max(aMin, n));
      return aWhole ? Math.round(n) : Math.round(n * 10) / 10;
    }
    function values() {
      var out = {};
      ['GeminiKey', 'GeminiModel', 'OpenAIKey', 'OpenAIModel', 'ClaudeKey', 'ClaudeModel',
        'DeepseekKey', 'DeepseekModel', 'OllamaURL', 'OllamaModel', 'WebSearchKey', 'DARTKey',
        'KRXKey'].forEach(function (k) { out[k] = inputs[k].value; });
      out.UseDaishin = inputs.UseDaishin.checked;
      out.Stream = inputs.Stream.checked;
      out.FigureMarks = inputs.FigureMarks.checked;
      out.Theme = inputs.Theme.value;
      out.ChatFontSize = number(px, 10, 32, true, v.ChatFontSize || 15);
      out.PriceTable = table.value;
      out.WonPerDollar = number(won, 0, 100000, false, 0);
      return out;
    }
    // OK and Cancel end the line of switches, as in the window's own dialog.
    var add = modalButtons(line);
    var ok = add('확인', 'btnOK', function () { answer({ ok: true, values: values() }); });
    add('취소', 'btnCancel', cancel);
    // Return in a one-line box is the default button's, as in any dialog.
    modal.box.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' && !e.isComposing && e.target.tagName === 'INPUT' &&
          e.target.type !== 'checkbox') {
        e.preventDefault();
        ok.click();
      }
    });
    var first = m.focus === 'edPrices' ? table : inputs.GeminiKey;
    first.focus();
  }

  function checkBox(aId, aText, aChecked) {
    var wrap = element('label');
    var input = element('input', aId);
    input.type = 'checkbox';
    input.checked = aChecked;
    wrap.appendChild(input);
    wrap.appendChild(document.createTextNode(' ' + aText));
    return { wrap: wrap, input: input };
  }

  // The text editor: the text comes back exactly as edited. A text box keeps its line breaks as
  // "\n" alone, so a text of "\r\n" breaks gets them back, and an unchanged text is the original.
  function editedText(aOriginal, aValue) {
    if (aValue === aOriginal.replace(/\r\n?/g, '\n')) return aOriginal;
    if (/\r\n/.test(aOriginal) && !/(^|[^\r])\n/.test(aOriginal)) return aValue.replace(/\n/g, '\r\n');
    return aValue;
  }

  function showEditor(m) {
    var original = typeof m.text === 'string' ? m.text : '';
    var line = m.kind === 'editLine';
    var answered = false;
    var editor;
    function answer(fields) {
      if (answered) return;
      answered = true;
      fields.dialog = m.dialog;
      if (fields.ok) fields.text = line ? editor.value : editedText(original, editor.value);
      if (!send('dialogAnswer', fields)) answered = false;
    }
    function cancel() { answer({ ok: false }); }
    var modal = openModalBox(m.dialog, m.title || '텍스트 편집', 'served-editor', cancel);  // a rename has its own
    modal.box.setAttribute('data-kind', m.kind);
    if (line) {
      // A title is one line: Return confirms, and no line break or tab gets into it.
      editor = element('input', 'edtText');
      editor.type = 'text';
      editor.value = original.replace(/[\r\n\t]+/g, ' ').trim();
    } else {
      editor = element('textarea', 'memoText');
      editor.value = original;
    }
    editor.className = 'served-dialog-text';
    editor.spellcheck = false;
    // "FontSize" in the settings applies to the editor too; 0 keeps its own size.
    if (typeof m.fontSize === 'number' && m.fontSize > 0) editor.style.fontSize = m.fontSize + 'pt';
    modal.body.appendChild(editor);
    var note = element('div', 'lbNote', m.note || '');
    note.className = 'note';
    modal.body.appendChild(note);
    var add = modalButtons(modal.box);
    if (m.kind === 'editQuestion')
      add('수정 후 다시 보내기', 'btnResend', function () { answer({ ok: true, resend: true }); });
    add('확인', 'btnOK', function () { answer({ ok: true }); });
    add('취소', 'btnCancel', cancel);
    editor.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter' || e.isComposing) return;
      // Ctrl+Return confirms a text of several lines; Return alone adds a line to it.
      if (line || e.ctrlKey) {
        e.preventDefault();
        answer({ ok: true });
      }
    });
    editor.focus();
    if (line) editor.select();
  }

  var baseDialog = handlers.dialog;
  handlers.dialog = function (m) {
    if (dialogs[m.dialog]) return;  // shown already
    if (m.kind === 'settings') return showSettings(m);
    if (m.kind === 'editText' || m.kind === 'editLine' || m.kind === 'editQuestion') return showEditor(m);
    baseDialog(m);
  };
  var baseDialogClose = handlers.dialogClose;
  handlers.dialogClose = function (m) {
    baseDialogClose(m);
    // The servers' list belongs to the settings dialog and goes with it.
    if (m.dialog === openSettingsId) {
      openSettingsId = null;
      closeMcpServers();
    }
  };
